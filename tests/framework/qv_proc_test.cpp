// Other programs: what the process runner is asked to run, the failure flag, the ids of launched
// processes, and the search of the process table. The runner and the table are test stand-ins.
#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include "core_fixture.h"
#include "framework/ft_file.h"
#include "framework/qv_proc.h"
#include "framework/qv_ui_services.h"
#include "platform/os_process.h"
#include "platform/os_proclist.h"

namespace {

std::vector<std::vector<std::string>> gRuns;
int gExit = 0;
std::vector<OS_PROC_ENTRY> gTable;
std::vector<std::string> gAlerts;

// Records the command and answers with gExit. Nothing is started, so tests pick success or failure
// by setting that value.
int FakeRunner(const std::vector<std::string>& argv, const std::string&, int*, void*) {
  gRuns.push_back(argv);
  return gExit;
}
std::vector<OS_PROC_ENTRY> FakeTable() { return gTable; }

std::string Base(const std::string& path) { return std::filesystem::path(path).filename().string(); }

class Proc : public CoreFixture {
 protected:
  QVUISERVICES ui{};
  std::string app, doc;
  QVFSSPEC appSpec{}, docSpec{};

  void SetUp() override {
    CoreFixture::SetUp();
    Start();
    gRuns.clear();
    gExit = 0;
    gTable.clear();
    gAlerts.clear();
    OS_PROCESS_SET_RUNNER(FakeRunner, nullptr);
    OS_PROC_SET_LISTER(FakeTable);
    // The alert text is copied into a string at once, so the list does not depend on the caller's
    // buffer.
    ui.alert = [](ConstStringPtr t) { gAlerts.emplace_back(reinterpret_cast<const char*>(t + 1), t[0]); };
    QV_UI_INSTALL(&ui);
    app = home + "/player";
    doc = home + "/clip list.txt";
    // Both files really exist, because the tests take their canonical paths, and that fails for a
    // missing file.
    std::ofstream(app) << "#!/bin/sh\n";
    std::ofstream(doc) << "x";
    ASSERT_TRUE(FT_SPEC_FROM_HOST_PATH(app, &appSpec, 0));
    ASSERT_TRUE(FT_SPEC_FROM_HOST_PATH(doc, &docSpec, 0));
  }
  void TearDown() override {
    OS_PROCESS_SET_RUNNER(nullptr, nullptr);
    OS_PROC_SET_LISTER(nullptr);
    CoreFixture::TearDown();
  }
};

}  // namespace

TEST_F(Proc, DocumentsOpenWithTheirDefaultApplication) {
  // 9 is neither of the two answers, so the checks show that the flag is written on success as
  // well as on failure.
  u8 failed = 9;
  EXPECT_EQ(QV_PROC_LAUNCH(nullptr, nullptr, kQV_PROC_DOC, &failed, 0), 0u);
  EXPECT_EQ(failed, 1);
  EXPECT_TRUE(gRuns.empty());

  // Opening a document gives id 0 even when it works, so the flag is what tells success from
  // failure.
  EXPECT_EQ(QV_PROC_LAUNCH(nullptr, &docSpec, kQV_PROC_DOC, &failed, 0), 0u);
  EXPECT_EQ(failed, 0);
  ASSERT_EQ(gRuns.size(), 1u);
  ASSERT_EQ(gRuns[0].size(), 2u);
  EXPECT_EQ(Base(gRuns[0][0]), "xdg-open");
  // The home folder may be reached through a symbolic link, so the expected path is resolved
  // first.
  EXPECT_EQ(gRuns[0][1], std::filesystem::canonical(doc).string());

  gExit = 4;
  QV_PROC_LAUNCH(nullptr, &docSpec, kQV_PROC_DOC, &failed, 0);
  EXPECT_EQ(failed, 1);
  // Asked to print, the same function runs lp instead. It answers false because gExit is still 4.
  EXPECT_TRUE(_QV_PROC_MAC_LAUNCH_OR_PRINT_DOC(&docSpec, 1) == false);
  EXPECT_EQ(Base(gRuns.back()[0]), "lp");
  EXPECT_EQ(QV_PROC_LAUNCH(nullptr, &docSpec, 7, nullptr, 0), 0u);  // unknown mode, no flag given
}

TEST_F(Proc, ApplicationsStartDetachedAndGetAnId) {
  // The launched program is looked up in the process table by its path. Process 42 stands for it,
  // and process 10 must be passed over.
  gTable = {{10, "/usr/bin/other"}, {42, std::filesystem::canonical(app).string()}};
  u8 failed = 9;
  u32 id = QV_PROC_LAUNCH(&appSpec, nullptr, kQV_PROC_APP, &failed, kQV_PROC_BACKGROUND);
  EXPECT_NE(id, 0u);
  EXPECT_EQ(failed, 0);
  ASSERT_EQ(gRuns.size(), 1u);
  // The command is setsid, -f and the program itself. With -f setsid forks, so the runner returns
  // without waiting for the program to end.
  ASSERT_EQ(gRuns[0].size(), 3u);
  EXPECT_EQ(Base(gRuns[0][0]), "setsid");
  EXPECT_EQ(gRuns[0][1], "-f");
  QVPSN psn{};
  ASSERT_TRUE(QV_PROC_GET_PSN(id, &psn));
  EXPECT_EQ(psn.low, 42u);
  EXPECT_FALSE(QV_PROC_GET_PSN(id + 1000, &psn));

  // With a document, the running program is handed it.
  u32 second = QV_PROC_LAUNCH(&appSpec, &docSpec, kQV_PROC_DOC_APP, &failed, 0);
  EXPECT_NE(second, 0u);
  EXPECT_NE(second, id);
  EXPECT_EQ(gRuns.back().back(), std::filesystem::canonical(doc).string());

  // Missing pieces and failed runs set the flag.
  EXPECT_EQ(QV_PROC_LAUNCH(&appSpec, nullptr, kQV_PROC_DOC_APP, &failed, 0), 0u);
  EXPECT_EQ(failed, 1);
  EXPECT_EQ(QV_PROC_LAUNCH(nullptr, nullptr, kQV_PROC_APP, &failed, 0), 0u);
  gExit = 127;
  // Reset first, since the flag was left at 1 by the calls above and would hide a missing write.
  failed = 0;
  EXPECT_EQ(QV_PROC_LAUNCH(&appSpec, nullptr, kQV_PROC_APP, &failed, 0), 0u);
  EXPECT_EQ(failed, 1);
}

TEST_F(Proc, ADocumentThatCannotBeNamedShowsTheAliasAlert) {
  // Only the name is changed, so the folder is valid and the document alone cannot be found.
  QVFSSPEC gone = docSpec;
  QV_PSTR_FROM_C(gone.name, "no such document");
  QVPSN psn{};
  EXPECT_FALSE(_QV_PROC_MAC_LAUNCH_DOC_WITH_APP(&appSpec, &gone, &psn, 0));
  ASSERT_EQ(gAlerts.size(), 1u);
  EXPECT_EQ(gAlerts[0], "PROCESS: Alias Error");
  // The failure is found before the runner is asked, so the program is not started without its
  // document.
  EXPECT_TRUE(gRuns.empty());
}

TEST_F(Proc, FindingProcesses) {
  QVPSN psn{};
  EXPECT_FALSE(QV_PROC_MAC_FIND_PROCESS(0, 0, nullptr, &psn));
  EXPECT_FALSE(QV_PROC_MAC_FIND_PROCESS(0, 0, &appSpec, nullptr));
  // Process 5 has the program's path with a "2" added. A match on the beginning of the path would
  // wrongly pick it instead of 7.
  gTable = {{5, std::filesystem::canonical(app).string() + "2"}, {7, std::filesystem::canonical(app).string()},
            {9, std::filesystem::canonical(app).string()}};
  ASSERT_TRUE(QV_PROC_MAC_FIND_PROCESS(0, 0, &appSpec, &psn));
  EXPECT_EQ(psn.low, 7u);  // the first in process-id order, by exact path
  // By creator: the program file's finder information.
  FTFINFO info{};
  info.type = FOURCC("APPL");
  info.creator = FOURCC("TstP");
  ASSERT_TRUE(FT_SET_FINFO(&appSpec, nullptr, nullptr, &info));
  // A zero type or creator means that it is not compared. Neither search names a file, so the
  // finder information is looked up from the path of the running program.
  EXPECT_TRUE(QV_PROC_MAC_FIND_PROCESS(0, FOURCC("TstP"), nullptr, &psn));
  EXPECT_EQ(psn.low, 7u);
  EXPECT_TRUE(QV_PROC_MAC_FIND_PROCESS(FOURCC("APPL"), 0, nullptr, &psn));
  EXPECT_FALSE(QV_PROC_MAC_FIND_PROCESS(0, FOURCC("None"), nullptr, &psn));
}
