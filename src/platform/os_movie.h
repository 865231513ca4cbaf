// Our own movie toolkit: the atoms of movie files and the atom containers in which compression
// settings are kept. Both come from outside (files on disk, settings sent by clients), so every
// size and count is checked against the bytes around it before anything is read: an atom that
// claims more than its parent holds, or less than its own header, ends the walk.
//
// Movie files are sequences of atoms: a 32-bit big-endian size (header included), the type, and
// for size 1 a 64-bit size after the type; size 0 runs to the end of the parent. Settings
// containers use 20-byte headers (size, type, id, a reserved half-word, the child count, a
// reserved word), optionally behind a 12-byte container header and a 'sean' root.
#pragma once

#include <cstddef>
#include <cstdint>
#include <memory>
#include <string>
#include <vector>

// ---- file atoms ----

// A caller's reader: the bytes it could read at offset.
typedef std::uint32_t (*OS_ATOM_READ_FN)(std::uint64_t offset, void* buffer, std::uint32_t count, void* refcon);

// Where atoms are read from: a memory range, an open descriptor or a caller's reader.
typedef struct OS_ATOM_SOURCE {
  const std::uint8_t* bytes;  // NULL: read from fd or through read
  std::uint64_t size;         // bytes in memory, or the file's length
  int fd;
  OS_ATOM_READ_FN read;       // used when set
  void* refcon;
} OS_ATOM_SOURCE;

// One atom as found.
typedef struct OS_ATOM {
  std::uint64_t offset;  // of its header
  std::uint64_t size;    // header included
  std::uint32_t type;
  std::uint32_t header;  // 8, or 16 with a 64-bit size
} OS_ATOM;

OS_ATOM_SOURCE OS_ATOM_MEMORY(const void* bytes, std::uint64_t size);
OS_ATOM_SOURCE OS_ATOM_READER(OS_ATOM_READ_FN read, std::uint64_t size, void* refcon);
// A source over an open file (its length read now); false when the descriptor cannot be measured.
bool OS_ATOM_FILE(int fd, OS_ATOM_SOURCE* out);
// Copies n bytes at pos; false when they are not all there.
bool OS_ATOM_READ(const OS_ATOM_SOURCE* src, std::uint64_t pos, void* out, std::uint32_t n);

// The atom whose header is at pos within a parent ending at end; false when the header is cut,
// the size is smaller than the header or reaches beyond end.
bool OS_ATOM_AT(const OS_ATOM_SOURCE* src, std::uint64_t pos, std::uint64_t end, OS_ATOM* out);
// The index-th (from 1) atom of the type among those from start to end; type 0 matches any.
bool OS_ATOM_FIND(const OS_ATOM_SOURCE* src, std::uint64_t start, std::uint64_t end, std::uint32_t type,
                  std::uint32_t index, OS_ATOM* out);
// The last atom of the type at the top of the source (the live 'moov' after incremental saves).
bool OS_ATOM_FIND_LAST(const OS_ATOM_SOURCE* src, std::uint32_t type, OS_ATOM* out);
// The child of a path of types below a parent atom, each step the first of its type
// (e.g. {'trak', 'mdia', 'mdhd'}); the parent's content starts after its header.
bool OS_ATOM_PATH(const OS_ATOM_SOURCE* src, const OS_ATOM* parent, const std::uint32_t* types, std::size_t count,
                  OS_ATOM* out);

// Writing atoms: a header whose size is patched when the atom ends.
std::size_t OS_ATOM_BEGIN(std::vector<std::uint8_t>* out, std::uint32_t type);
void OS_ATOM_END(std::vector<std::uint8_t>* out, std::size_t mark);

// Big-endian helpers shared by the toolkit's readers and writers.
std::uint16_t OS_BE16(const std::uint8_t* p);
std::uint32_t OS_BE32(const std::uint8_t* p);
std::uint64_t OS_BE64(const std::uint8_t* p);
void OS_PUT16(std::vector<std::uint8_t>* out, std::uint16_t v);
void OS_PUT32(std::vector<std::uint8_t>* out, std::uint32_t v);
void OS_PUT64(std::vector<std::uint8_t>* out, std::uint64_t v);
void OS_SET32(std::uint8_t* p, std::uint32_t v);

// ---- settings containers ----

// An atom of a settings container: where its content lies in the container's bytes.
typedef struct OS_QTATOM {
  std::uint32_t type;
  std::uint32_t id;
  std::uint16_t children;  // as declared; the walk still checks every child against the bytes
  std::uint32_t offset;    // of the content (children or data)
  std::uint32_t size;      // of the content
} OS_QTATOM;

constexpr std::uint32_t kOS_QTATOM_HEADER = 20;
constexpr std::uint32_t kOS_QTCONTAINER_HEADER = 12;

// The root of a container: everything after the container header, or the content of a single
// 'sean' atom. False when the bytes are too short to hold even a header.
bool OS_QTATOM_ROOT(const void* data, std::uint32_t size, OS_QTATOM* root);
// The index-th (from 1) child of the type (0: of any type) inside parent; false when there is
// none or when a child's size does not fit the bytes that are left.
bool OS_QTATOM_FIND_CHILD(const void* data, std::uint32_t size, const OS_QTATOM* parent, std::uint32_t type,
                          std::uint16_t index, OS_QTATOM* out);
// Copies at most max bytes of an atom's content; the count copied is answered.
std::uint32_t OS_QTATOM_COPY_DATA(const void* data, std::uint32_t size, const OS_QTATOM* atom, void* out,
                                  std::uint32_t max);

// Writing containers: the container header, then atoms; a parent is begun, its children
// appended, and ended with its child count.
void OS_QTATOM_CONTAINER(std::vector<std::uint8_t>* out);
std::size_t OS_QTATOM_BEGIN(std::vector<std::uint8_t>* out, std::uint32_t type, std::uint32_t id);
void OS_QTATOM_END(std::vector<std::uint8_t>* out, std::size_t mark, std::uint16_t children);
void OS_QTATOM_LEAF(std::vector<std::uint8_t>* out, std::uint32_t type, std::uint32_t id, const void* data,
                    std::uint32_t size);

// ---- the movie model ----
// A movie read from (or to be written to) a file: tracks with their media, one raw sample
// description each, data references, samples and edits, and the 'nvrp' user data item. Samples
// either refer to bytes of another file (through an alias data reference) or are copied into
// the movie's own media data when it is saved.

constexpr std::int16_t kOS_ERR_MOVIE_BAD = -2048;          // not a movie, or a damaged one
constexpr std::int16_t kOS_ERR_MOVIE_UNRESOLVED = -2000;   // a data reference could not be resolved
constexpr std::uint32_t kOS_MOVIE_MAX_SAMPLES = 0xFFFFFFFFu;  // per track: what the file's tables count

// One sample as the tables give it (a value: the tables do not keep one record per sample).
typedef struct OS_MOVIE_SAMPLE {
  std::uint64_t offset;    // in the file of its data reference
  std::uint32_t size;
  std::uint32_t duration;  // in the media's time scale
  std::uint32_t dataRef;   // from 1
} OS_MOVIE_SAMPLE;

// A track's samples kept as the file keeps them: durations in runs (time-to-sample), one size
// for all or one per sample (sample sizes), and chunks of samples that lie one after another in
// one file (sample-to-chunk and chunk offsets). Sample i and the sample at a media time are found
// by binary search; a movie of 48 kHz sound with a sample per sound frame costs its runs and
// chunks, not a record per frame. Samples are appended in order; a sample that follows the last
// one's bytes in the same file joins its chunk.
class OS_MOVIE_SAMPLES {
 public:
  struct TimeRun {
    std::uint64_t first;     // index of its first sample
    std::uint64_t start;     // media time at which it starts
    std::uint32_t count, duration;
  };
  struct Chunk {
    std::uint64_t first;     // index of its first sample
    std::uint64_t offset;    // of its first sample's bytes
    std::uint32_t count, dataRef;
  };
  class const_iterator {
   public:
    const_iterator(const OS_MOVIE_SAMPLES* t, std::size_t i) : t_(t), i_(i) {}
    OS_MOVIE_SAMPLE operator*() const { return (*t_)[i_]; }
    const_iterator& operator++() { return ++i_, *this; }
    bool operator!=(const const_iterator& o) const { return i_ != o.i_; }
    bool operator==(const const_iterator& o) const { return i_ == o.i_; }
   private:
    const OS_MOVIE_SAMPLES* t_;
    std::size_t i_;
  };

  std::size_t size() const { return std::size_t(count_); }
  bool empty() const { return count_ == 0; }
  const_iterator begin() const { return {this, 0}; }
  const_iterator end() const { return {this, size()}; }
  OS_MOVIE_SAMPLE operator[](std::size_t i) const;  // i below size()
  void push_back(const OS_MOVIE_SAMPLE& s);
  void clear();
  // The samples from index from of another table, appended in order.
  void append(const OS_MOVIE_SAMPLES& other, std::size_t from);

  std::uint64_t duration() const;  // of all samples, in the media's scale
  std::uint64_t start_of(std::size_t i) const;  // media time at which sample i starts (i up to size())
  // The sample holding media time t; false past the end.
  bool find(std::uint64_t t, std::size_t* index) const;
  // The samples from i on that lie one after another in the same file, at most maxBytes of them
  // (always at least sample i): their count and bytes.
  std::size_t span(std::size_t i, std::uint64_t maxBytes, std::uint64_t* bytes) const;
  // Moves sample i's bytes (a copied sample given its place at a save); joins neighbouring
  // chunks that now follow one another again.
  void set_offset(std::size_t i, std::uint64_t offset);
  void compact();

  // The tables as kept, for writing them and for the readers that walk them.
  const std::vector<TimeRun>& time_runs() const { return times_; }
  const std::vector<Chunk>& chunks() const { return chunks_; }
  bool uniform() const { return !varied_; }
  std::uint32_t uniform_size() const { return uniform_; }
  const std::vector<std::uint32_t>& sizes() const { return sizes_; }

  // Building from a file's tables (the reader): durations, then sizes, then chunks.
  void add_durations(std::uint64_t count, std::uint32_t duration);
  // Sizes of count samples: uniform for all of them, or (uniform 0) one each.
  void set_sizes(std::uint64_t count, std::uint32_t uniform, std::vector<std::uint32_t>&& sizes);
  // The next count samples lie one after another from offset in the file of the data reference.
  void add_chunk(std::uint64_t offset, std::uint64_t count, std::uint32_t dataRef);

 private:
  std::uint32_t size_of(std::size_t i) const { return varied_ ? sizes_[i] : uniform_; }
  std::uint64_t bytes_of(const Chunk& c, std::uint64_t upTo) const;  // of its samples before upTo
  std::size_t chunk_of(std::size_t i) const;
  std::size_t run_of(std::size_t i) const;
  void vary();  // sizes become one per sample
  std::uint64_t duration_before() const;  // where a run appended now would start
  std::uint64_t count_ = 0;       // samples
  std::uint64_t timed_ = 0;       // samples the time runs cover
  std::uint64_t chunked_ = 0;     // samples the chunks cover
  std::uint64_t sized_ = 0;       // samples the sizes cover
  std::vector<TimeRun> times_;
  std::vector<Chunk> chunks_;
  bool varied_ = false;
  std::uint32_t uniform_ = 0;
  std::vector<std::uint32_t> sizes_;
};

typedef struct OS_MOVIE_EDIT {
  std::uint64_t duration;  // in the movie's time scale
  std::int64_t mediaTime;  // -1: an empty edit
  std::uint32_t rate;      // 16.16
} OS_MOVIE_EDIT;

typedef struct OS_MOVIE_DATAREF {
  std::uint32_t type;               // 'alis'
  std::uint32_t flags;              // 1: the data is in the movie file itself
  std::vector<std::uint8_t> data;   // the alias record
  std::string resolved;             // the file found for it, empty when not found
} OS_MOVIE_DATAREF;

typedef struct OS_MOVIE_TRACK {
  std::uint32_t id;
  std::uint32_t handler;            // 'vide', 'soun', 'tmcd'
  std::uint32_t timeScale;          // of the media
  std::uint16_t width, height;
  std::vector<std::uint8_t> description;  // one sample description as stored, its size first
  std::vector<OS_MOVIE_DATAREF> dataRefs;
  OS_MOVIE_SAMPLES samples;
  std::vector<OS_MOVIE_EDIT> edits;
  std::vector<std::uint8_t> userData;   // the track's 'nvrp' item (the id of the track it is a proxy of)
  std::vector<std::vector<std::uint8_t>> moreDescriptions;  // further sample descriptions, as stored
  std::int16_t layer = 0;               // of the track header: the larger, the further back
  // Time-code tracks: how the time code is shown over the picture (not stored in the file).
  struct TimeCodeDisplay {
    std::string font;
    std::uint8_t bold = 0;
    std::uint16_t size = 0;
    std::uint16_t text[3] = {0, 0, 0}, back[3] = {0, 0, 0};  // RGB
    std::int16_t x = 0, y = 0, width = 0, height = 0;       // the caption's place in the picture
    std::uint8_t shown = 0;
  } timeCodeDisplay;
} OS_MOVIE_TRACK;

struct OS_MOVIE_IMPORT;  // os_movie_import

typedef struct OS_MOVIE {
  std::string path;
  std::uint32_t timeScale;
  std::vector<OS_MOVIE_TRACK> tracks;
  std::vector<std::uint8_t> userData;   // the 'nvrp' item's bytes, empty when none
  // Storage.
  bool saved;                           // the file holds this movie (some version of it)
  std::uint64_t moovOffset, moovRoom;   // the live 'moov' and the room it may grow into
  struct Copied {
    std::size_t track, sample;
    std::vector<std::uint8_t> bytes;
  };
  std::vector<Copied> copied;           // samples to go into the media data at the next save
  // A movie made by an importer from another kind of media file (os_movie_import): its reading
  // state, shared by the copies of the model. Such a movie is never saved over its file.
  std::shared_ptr<OS_MOVIE_IMPORT> import;
} OS_MOVIE;

// A new movie that will be written to path (over whatever is there) at its first save.
void OS_MOVIE_NEW(const std::string& path, std::uint32_t timeScale, OS_MOVIE* out);
// Reads the movie of the last live 'moov'. kOS_ERR_MOVIE_BAD for an empty file, one without a
// movie, a time scale of 0 or any count that does not fit its atom; kOS_ERR_MOVIE_UNRESOLVED
// (the model filled all the same) when a data reference cannot be resolved. Sound files and the
// other media files the importers take open as movies of their sound (os_movie_import).
std::int16_t OS_MOVIE_OPEN(const std::string& path, OS_MOVIE* out);
// Writes the movie: a new file is written whole beside the old and put in its place; a saved one
// gets its copied samples appended and its 'moov' rewritten in place when it fits its old room
// (a following 'free' included), else appended with the old one turned 'free'. Data is on stable
// storage when it returns 0. An imported movie is refused (kOS_ERR_MOVIE_BAD), and so is an
// append to a file whose atoms do not reach its end (what was appended would not be found).
std::int16_t OS_MOVIE_SAVE(OS_MOVIE* movie);
// Cuts the file at offset and writes the copied samples and the 'moov' there (not for an
// imported movie).
std::int16_t OS_MOVIE_PUT(OS_MOVIE* movie, std::uint64_t offset);

// Editing. Track and data reference indexes are answered from 0 and 1.
std::size_t OS_MOVIE_ADD_TRACK(OS_MOVIE* movie, std::uint32_t handler, std::uint32_t timeScale,
                               std::uint16_t width, std::uint16_t height, const std::vector<std::uint8_t>& description);
// An alias data reference to file, made relative to the movie.
std::uint32_t OS_MOVIE_ADD_DATAREF(OS_MOVIE* movie, std::size_t track, const std::string& file);
void OS_MOVIE_ADD_REFERENCE(OS_MOVIE* movie, std::size_t track, std::uint32_t dataRef, std::uint64_t offset,
                            std::uint32_t size, std::uint32_t duration);
// A sample whose bytes are copied into the movie at the next save.
void OS_MOVIE_ADD_SAMPLE(OS_MOVIE* movie, std::size_t track, const void* data, std::uint32_t size,
                         std::uint32_t duration);
void OS_MOVIE_ADD_EDIT(OS_MOVIE* movie, std::size_t track, std::uint64_t duration, std::int64_t mediaTime,
                       std::uint32_t rate);
// Empties a track's media (samples, edits, data references, further descriptions and the bytes
// still to be saved) and gives it a new sample description and media time scale.
void OS_MOVIE_RESET_MEDIA(OS_MOVIE* movie, std::size_t track, const std::vector<std::uint8_t>& description,
                          std::uint32_t timeScale);
// One image shown for a duration (movie time scale; 0 counts as 1): a copied sample of one media
// unit and one edit that stretches it over the duration (a still, as backgrounds are).
void OS_MOVIE_ADD_STILL(OS_MOVIE* movie, std::size_t track, const void* data, std::uint32_t size,
                        std::uint64_t duration);
// Durations: of a track's media (its scale), of a track in the movie's scale, of the movie.
std::uint64_t OS_MOVIE_MEDIA_DURATION(const OS_MOVIE_TRACK* track);
std::uint64_t OS_MOVIE_TRACK_DURATION(const OS_MOVIE* movie, const OS_MOVIE_TRACK* track);
std::uint64_t OS_MOVIE_DURATION(const OS_MOVIE* movie);

// Sample descriptions as they are stored.
std::vector<std::uint8_t> OS_MOVIE_VIDEO_DESCRIPTION(std::uint32_t codec, std::uint16_t width, std::uint16_t height);
std::vector<std::uint8_t> OS_MOVIE_SOUND_DESCRIPTION(std::uint32_t format, std::uint16_t channels, std::uint16_t bits,
                                                     std::uint32_t rate);
// Time-code media: flags 1 drop frame, 2 24-hour wrap; frames per second as quanta.
constexpr std::uint32_t kOS_TMCD_DROP = 1, kOS_TMCD_24H = 2;
std::vector<std::uint8_t> OS_MOVIE_TIMECODE_DESCRIPTION(std::uint32_t flags, std::uint32_t timeScale,
                                                        std::uint32_t frameDuration, std::uint8_t frames);

// Reading by time: the sample holding media time t; false past the end.
bool OS_MOVIE_SAMPLE_AT(const OS_MOVIE_TRACK* track, std::uint64_t t, std::size_t* index);
std::int16_t OS_MOVIE_READ_SAMPLE(const OS_MOVIE* movie, std::size_t track, std::size_t index,
                                  std::vector<std::uint8_t>* out);
// The time code of a time-code track at media time t: hours, minutes, seconds, frames.
bool OS_MOVIE_TIMECODE_AT(const OS_MOVIE* movie, std::size_t track, std::uint64_t t, std::uint8_t hmsf[4]);

// Thread calls of the movie toolkit: nothing to do on this platform.
void OS_MOVIE_THREAD_ENTER();
void OS_MOVIE_THREAD_EXIT();

// ---- timelines ----
// A time base: time = start + elapsed seconds x rate x scale, within a segment; at the segment's
// end a timeline is done, or wraps back to the segment's start when it loops.
typedef struct OS_TIMELINE {
  std::int64_t start;
  double rate;
  std::uint32_t scale;
  std::int64_t segmentStart, segmentEnd;
  bool loop;
  std::uint64_t startUs;  // the platform clock when it started
} OS_TIMELINE;

void OS_TIMELINE_START(OS_TIMELINE* tl, std::int64_t start, double rate, std::uint32_t scale, std::int64_t segmentStart,
                       std::int64_t segmentEnd, bool loop);
std::int64_t OS_TIMELINE_TIME(const OS_TIMELINE* tl, bool* done);

// ---- the movie's sound ----
// The PCM sound tracks ('twos', 'sowt', 'raw ', 'NONE'; 8 or 16 bits, mono or stereo) mixed into
// 16-bit stereo at an output rate. Frame f of the output is media time f x media scale / rate of
// each track (edits are not applied: sound is laid from the movie's start). Compressed sound
// mixes as silence.

typedef struct OS_MOVIE_MIX_TRACK {
  std::size_t track;     // index into the movie's tracks
  std::int16_t volume;   // 8.8 fixed point, 256 = unity
  std::int16_t balance;  // -256 full left .. 256 full right
  std::uint8_t peak[2];  // out: the peak of what it gave, left and right, 0..255
  // The samples last read (those lying together in one file, a span of the table), kept so
  // that consecutive blocks read them once.
  bool loaded;
  std::size_t chunk;
  std::uint64_t chunkStart, chunkEnd;  // media times of the span
  std::vector<std::uint8_t> bytes;
} OS_MOVIE_MIX_TRACK;

// The sound format of a track: false when it is not PCM this mixer can read.
bool OS_MOVIE_SOUND_FORMAT(const OS_MOVIE_TRACK* track, std::uint32_t* format, std::uint16_t* channels,
                           std::uint16_t* bits, std::uint32_t* rate);
// Mixes count frames from output frame from into out (2 x count samples, host order), scaled by the
// movie's volume (8.8); tracks that cannot be read add nothing.
void OS_MOVIE_MIX(const OS_MOVIE* movie, OS_MOVIE_MIX_TRACK* tracks, std::size_t n, std::int16_t movieVolume,
                  std::uint64_t from, std::uint32_t count, std::uint32_t rate, std::int16_t* out);

// ---- channel layouts ----
// The channel labels of a sound track, kept in a 'chan' atom after its description's fixed
// fields. False when the track has none (or it is cut); setting replaces any there was.
bool OS_MOVIE_CHANNEL_LAYOUT(const OS_MOVIE_TRACK* track, std::vector<std::uint32_t>* labels);
bool OS_MOVIE_SET_CHANNEL_LAYOUT(OS_MOVIE_TRACK* track, const std::vector<std::uint32_t>& labels);
