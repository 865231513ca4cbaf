// What a clean quit promises must survive a power cut just after it: by the time the "Crashcheck"
// marker goes, every file the run wrote has its data on stable storage and every folder in which a
// file was made, renamed or deleted has its entries there. A child process runs a base that does
// not flush while it runs (so only the quit can put its files on disk), writes through a cursor,
// scans its container heap and quits as the server does (the base closed, then the framework's
// shutdown); the file layer's trace of its changes and flushes is checked in order.
#include <gtest/gtest.h>
#include <unistd.h>

#include <filesystem>
#include <map>
#include <mutex>
#include <string>
#include <vector>

#include "db/ztb_cont.h"
#include "db/ztb_curs.h"
#include "framework/mac.h"
#include "platform/os_files.h"
#include "ztb_base_fixture.h"
#include "ztb_crash_harness.h"

namespace {

constexpr u32 kTABLE = FOURCC("TabS");
constexpr u32 kBASE = FOURCC("SODB");
constexpr u32 kBLOB = FOURCC("Blob");

int gTraceFd = -1;
std::mutex gTraceLock;

// One line per operation: the op letter, a tab, the path.
void _TRACE(char op, const std::string& path) {
  std::lock_guard<std::mutex> g(gTraceLock);
  std::string line = std::string(1, op) + "\t" + path + "\n";
  (void)!write(gTraceFd, line.data(), line.size());
}

struct Step {
  char op;
  std::string path;
};

std::string _PARENT(const std::string& path) { return std::filesystem::path(path).parent_path().string(); }

class SyncOrderTest : public BaseTest {
 protected:
  std::vector<Step> RunAndQuit(bool scan) {
    int status = 0;
    std::vector<u8> out = ZTB_CRASH_IN_CHILD([&](int fd) {
      gTraceFd = fd;
      OS_FILE_SET_TRACE_PROC(_TRACE);
      QVFSSPEC folder = HomeSpec();
      base = ZTB_BASE_NEW(&folder, PSTR("Sync"), kBASE);
      if (!base) _exit(2);
      ZTB_BASE_SET_DURABLE(base, 0);
      ZTB_BASE_TABLE_CREATE_BEGIN(base, PSTR("T"), kTABLE);
      ZTB_BASE_TABLE_CREATE_FIELD(base, kTABLE, kNAME, PSTR("Name"), kZTB_FT_STR31, 0, kZTB_FF_INDEXED);
      ZTB_BASE_TABLE_CREATE_FIELD(base, kTABLE, kBLOB, PSTR("Blob"), kZTB_FT_CONTAINER, 0, 0);
      ZTB_BASE_TABLE_CREATE_END(base, kTABLE);
      ZTB_BASE_MOUNT(base);
      ZTBCURSOR* c = ZTB_CURS_NEW(kBASE, kTABLE, kZTB_CF_STORED, nullptr, nullptr, 0);
      if (!c) _exit(3);
      u32 grown = 0;
      for (u32 id = 1; id <= 40; id++) {
        std::vector<u8> r = Record(Table(kTABLE), id, ("name " + std::to_string(id)).c_str());
        ZTB_CURS_SELECTION_SET(c, MEM_COPY_MEM(r.data(), u32(r.size()), kMEM_PTR), 1);
        if (!ZTB_CURS_SELECTION_INSERT(c, 1)) _exit(4);
      }
      ZTB_CURS_DISPOSE(&c);
      // The first entry grows out of its place, so a scan moves the others.
      for (u32 id : {1u, 2u, 3u, 1u}) {
        ZTBCURSOR* one = ZTB_CURS_NEW_BY_ID(kBASE, kTABLE, nullptr, id, kZTB_CF_STORED);
        if (!one) _exit(5);
        ZTB_CURS_RECORD_TO_SELECTION(one, one, 0, 0);
        std::vector<u8> d(100 + id, u8(id));
        if (id == 1 && one) d.resize(100 + 1000 * (++grown), 1);
        if (!ZTB_CURS_CONTAINER_SET_CONTENT(one, 1, kBLOB, 0, d.data(), u32(d.size()), PSTR("clip"), FOURCC("DATA"), 0, 1))
          _exit(6);
        ZTB_CURS_DISPOSE(&one);
      }
      RunUntilIdle();
      if (scan && !ZTB_CONT_FIX(Table(kTABLE))) _exit(7);
      _TRACE('Q', "");  // the quit begins
      ZTB_BASE_KILL(&base);  // what the server's application kill does with its base
      _Mac_SHUTDOWN();       // then the framework ends, removing the marker last
      OS_FILE_SET_TRACE_PROC(nullptr);
      _exit(0);
    }, &status);
    EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0) << status;
    std::vector<Step> steps;
    std::string text(out.begin(), out.end());
    for (size_t at = 0; at < text.size();) {
      size_t end = text.find('\n', at);
      if (end == std::string::npos) break;
      steps.push_back({text[at], text.substr(at + 2, end - at - 2)});
      at = end + 1;
    }
    return steps;
  }

  // Every file written or made and every folder whose entries changed must be flushed after its
  // last change and before the marker is deleted; the lines that break this.
  static std::vector<std::string> Unflushed(const std::vector<Step>& steps, size_t until) {
    std::map<std::string, size_t> fileChanged, folderChanged;
    std::map<std::string, size_t> fileFlushed, folderFlushed;
    for (size_t i = 0; i < until; i++) {
      const Step& s = steps[i];
      switch (s.op) {
        case 'w': fileChanged[s.path] = i; break;
        case 'r':
          // A rename pair, from and to: what was flushed under the old name is flushed under the new.
          if (i + 1 < until && steps[i + 1].op == 'r') {
            const std::string& to = steps[i + 1].path;
            folderChanged[_PARENT(s.path)] = folderChanged[_PARENT(to)] = i + 1;
            auto w = fileChanged.find(s.path);
            auto f = fileFlushed.find(s.path);
            if (w != fileChanged.end()) fileChanged[to] = w->second;
            if (f != fileFlushed.end()) fileFlushed[to] = f->second;
            fileChanged.erase(s.path);
            i++;
          }
          break;
        case 'c': case 'd':
          folderChanged[_PARENT(s.path)] = i;
          if (s.op == 'c') fileChanged[s.path] = i;
          else fileChanged.erase(s.path);
          break;
        case 's': fileFlushed[s.path] = i; break;
        case 'S': folderFlushed[s.path] = i; break;
      }
    }
    std::vector<std::string> problems;
    for (auto& [path, at] : fileChanged) {
      if (std::filesystem::is_directory(path)) continue;
      auto f = fileFlushed.find(path);
      if (!std::filesystem::exists(path)) continue;  // a temporary gone by rename
      if (f == fileFlushed.end() || f->second < at) problems.push_back("file not flushed: " + path);
    }
    for (auto& [path, at] : folderChanged) {
      auto f = folderFlushed.find(path);
      if (f == folderFlushed.end() || f->second < at) problems.push_back("folder not flushed: " + path);
    }
    return problems;
  }
};

TEST_F(SyncOrderTest, ACleanQuitFlushesEveryFileAndFolderItChangedBeforeTheMarkerGoes) {
  std::vector<Step> steps = RunAndQuit(false);
  size_t marker = steps.size(), quit = steps.size();
  for (size_t i = 0; i < steps.size(); i++) {
    if (steps[i].op == 'Q') quit = i;
    if (steps[i].op == 'd' && std::filesystem::path(steps[i].path).filename() == "Crashcheck") marker = i;
  }
  ASSERT_LT(quit, marker) << "the marker was not removed by the quit";
  EXPECT_EQ(marker, steps.size() - 1) << "the marker goes last";
  std::vector<std::string> problems = Unflushed(steps, marker);
  for (const std::string& p : problems) ADD_FAILURE() << p;
  // The base did not flush while it ran: its index files reach the disk in the quit.
  bool indexAtQuit = false;
  for (size_t i = quit; i < marker; i++) {
    if (steps[i].path.find("-1.idx") != std::string::npos && steps[i].op == 's') indexAtQuit = true;
  }
  EXPECT_TRUE(indexAtQuit);
}

TEST_F(SyncOrderTest, AContainerScanFlushesTheFolderAfterItsRenamesBeforeAnyRecordNamesTheNewHeap) {
  std::vector<Step> steps = RunAndQuit(true);
  size_t lastRename = 0, firstRecordWrite = 0, quit = 0;
  for (size_t i = 0; i < steps.size(); i++) {
    if (steps[i].op == 'Q') quit = i;
  }
  ASSERT_GT(quit, 0u);
  std::string heapFolder;
  for (size_t i = 0; i < quit; i++) {
    if (steps[i].op == 'r' && steps[i].path.find(".cda") != std::string::npos) {
      lastRename = i;
      heapFolder = _PARENT(steps[i].path);
    }
  }
  ASSERT_FALSE(heapFolder.empty()) << "the scan renamed no heap";
  for (size_t i = lastRename; i < quit && !firstRecordWrite; i++) {
    if (steps[i].op == 'w' && steps[i].path.size() > 4 && steps[i].path.ends_with(".dat")) firstRecordWrite = i;
  }
  ASSERT_GT(firstRecordWrite, lastRename) << "the scan switched no reference";
  bool flushed = false;
  for (size_t i = lastRename; i < firstRecordWrite; i++) {
    if (steps[i].op == 'S' && steps[i].path == heapFolder) flushed = true;
  }
  EXPECT_TRUE(flushed) << "the heap's folder was not flushed between the renames and the first record write";
  // The deletion of the old heap reaches the folder too.
  std::vector<std::string> problems = Unflushed(steps, quit);
  for (const std::string& p : problems) {
    if (p.find("folder not flushed: " + heapFolder) == 0) ADD_FAILURE() << p;
  }
}

}  // namespace
