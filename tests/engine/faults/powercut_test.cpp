// SPDX-License-Identifier: MIT
// Power cuts during conversions and during their repairs, under the model of
// crash_sim.h. A Make or Recover runs for real under a recorder; every crash
// state the model allows just before each of its syncs and at its end is then
// built as real files and repaired.
//
// In place, the directory must then hold exactly the file as it was under its
// old name, or exactly its conversion under its new name, and nothing else.
// Then the same for crashes in the middle of a repair: a repair of a crash state
// runs under the recorder, and each crash state of that repair is repaired again.
//
// In new-file mode (-k) there is no journal and nothing to repair: the input must
// be there under its name, the same file with the same bytes, and beside it
// either nothing or exactly the whole conversion under the target's name. The
// unnamed copy a crash caught before it got its name is simply gone.
//
// Either way, once the operation has reported success (the end of its log) only
// the conversion will do.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cstdio>
#include <cstring>
#include <random>
#include <set>
#include <string>
#include <vector>

#include "format/mox_format.h"
#include "moxshift/operations.h"
#include "platform/file_io.h"
#include "tests/engine/faults/crash_sim.h"
#include "tests/support/test_support.h"

namespace mox::test {
namespace {

namespace crash = mox::test::crash;
namespace fs = std::filesystem;
using mox::test::Bytes;
using Strings = std::vector<std::string>;
using mox::io::Sys;

// The tail block starts at no page or sector boundary of the file.
constexpr std::size_t kSize = static_cast<std::size_t>(mox::MinSourceSize) + 4096 + 333;

#if defined(__SANITIZE_ADDRESS__)
#define MOXTEST_SANITIZED 1
#elif defined(__has_feature)
#if __has_feature(address_sanitizer)
#define MOXTEST_SANITIZED 1
#endif
#endif

// Random variants of the pending writes per crash point and directory
// combination; fewer where the sanitizers slow every byte down.
#ifdef MOXTEST_SANITIZED
constexpr int kRandomPerPoint = 8;
#else
constexpr int kRandomPerPoint = 64;
#endif

enum class Op { Make, Recover };

const char* OpName(Op op) { return op == Op::Make ? "make" : "recover"; }
void PrintTo(Op op, std::ostream* os) { *os << OpName(op); }

// How a crash state ended after its repair.
enum class End { AsBefore, Converted, Wrong };

struct Sweep {
  std::size_t points = 0, states = 0, asBefore = 0, converted = 0, failed = 0;
  std::vector<std::string> failures;  // the first two at each crash point
  std::size_t shownHere = 0;          // of the crash point at hand
};

class PowerCut : public ::testing::TestWithParam<Op> {
 protected:
  explicit PowerCut(bool newFileMode = false) : newFile(newFileMode) {}

  void SetUp() override {
    fs::create_directory(dir);
    fs::create_directory(hold);
    plain = mox::test::RandomBytes(kSize, 4711);
    moxBytes = mox::test::ExpectedMox(plain);
  }

  Op op() const { return GetParam(); }
  std::string FromName() const { return op() == Op::Make ? "clip.bin" : "clip.bin.mox"; }
  std::string ToName() const { return op() == Op::Make ? "clip.bin.mox" : "clip.bin"; }
  const Bytes& Before() const { return op() == Op::Make ? plain : moxBytes; }
  const Bytes& After() const { return op() == Op::Make ? moxBytes : plain; }
  std::string Details() const { return ::testing::PrintToString(sink.details); }

  // The conversion, in place or into a new file, run for real under a recorder.
  crash::Recording RecordConversion() {
    mox::test::WriteFile(dir / FromName(), Before());
    struct stat st;
    EXPECT_EQ(::stat((dir / FromName()).c_str(), &st), 0);
    dataIno = st.st_ino;
    crash::Recorder recorder(dir);
    const bool ok = op() == Op::Make ? mox::MakeMoxFile(dir / FromName(), !newFile)
                                     : mox::RecoverMoxFile(dir / FromName(), !newFile);
    crash::Recording recording = recorder.Finish();
    EXPECT_TRUE(ok) << Details();
    EXPECT_TRUE(recording.problems.empty()) << ::testing::PrintToString(recording.problems);
    // The run itself converted the file, and from now on the stage keeps the
    // files that were there before it.
    stage.KeepSurvivors(recording);
    const auto entries = stage.Collect();
    EXPECT_EQ(Classify(entries), End::Converted) << Show(entries);
    ExpectLogAccountsFor(recording, entries);
    return recording;
  }

  // Every name and byte the run left is in its log: the crash states are built
  // from nothing else.
  static void ExpectLogAccountsFor(const crash::Recording& recording, const std::vector<crash::Stage::Entry>& entries) {
    const crash::State replayed = crash::Replay(recording);
    crash::Names names;
    for (const auto& e : entries) names[e.name] = e.ino;
    EXPECT_EQ(names, replayed.names) << "the names the run left are not those of its log";
    for (const auto& e : entries) {
      if (!e.content || !replayed.content.count(e.ino)) continue;
      EXPECT_TRUE(*e.content == replayed.content.at(e.ino))
          << "'" << e.name << "' does not hold the bytes its log gives it";
    }
  }

  // The name the file has in a state, as a user would find it; its old name when it has none.
  std::string DataName(const crash::State& state) const {
    for (const auto& [name, ino] : state.names)
      if (ino == dataIno) return name;
    return FromName();
  }

  End Classify(const std::vector<crash::Stage::Entry>& entries) const {
    if (newFile) {
      // The input untouched under its name, the same file; beside it nothing, or the whole result.
      auto input = std::find_if(entries.begin(), entries.end(), [&](const auto& e) { return e.name == FromName(); });
      if (input == entries.end() || !input->content || input->ino != dataIno || *input->content != Before())
        return End::Wrong;
      if (entries.size() == 1) return End::AsBefore;
      const auto& other = entries[input == entries.begin() ? 1 : 0];
      if (entries.size() == 2 && other.name == ToName() && other.content && *other.content == After())
        return End::Converted;
      return End::Wrong;
    }
    if (entries.size() != 1 || !entries[0].content) return End::Wrong;
    if (entries[0].name == FromName() && *entries[0].content == Before()) return End::AsBefore;
    if (entries[0].name == ToName() && *entries[0].content == After()) return End::Converted;
    return End::Wrong;
  }

  std::string Show(const std::vector<crash::Stage::Entry>& entries) const {
    std::string text;
    for (const auto& e : entries) {
      text += (text.empty() ? "'" : ", '") + e.name + "' (";
      if (!e.content)
        text += "not a file";
      else if (*e.content == Before())
        text += "the bytes as before";
      else if (*e.content == After())
        text += "the converted bytes";
      else
        text += std::to_string(e.content->size()) + " other bytes";
      text += ")";
    }
    return text.empty() ? "nothing" : text;
  }

  // Builds `state`, repairs it and checks what is left. `success` is the end the
  // recorded run reported, which is the only one allowed at the end of its log.
  void Check(const crash::State& state, End success, Sweep& sweep) {
    stage.Build(state);
    sink.details.clear();
    const mox::RepairResult result = mox::RepairMoxFile(dir / DataName(state));
    const auto entries = stage.Collect();
    const End end = Classify(entries);
    ++sweep.states;
    sweep.asBefore += end == End::AsBefore;
    sweep.converted += end == End::Converted;
    std::string wrong;
    if (result == mox::RepairResult::Failed)
      wrong = "the repair failed: " + Details() + "; the directory holds " + Show(entries);
    else if (newFile && result != mox::RepairResult::NothingToRepair)
      wrong = "a repair found something to undo after -k, which writes no journal; the directory holds " +
              Show(entries);
    else if (end == End::Wrong)
      wrong = "the directory holds " + Show(entries);
    else if (state.atEnd && end != success)
      wrong = "the run had reported success, yet the directory holds " + Show(entries);
    if (wrong.empty()) return;
    ++sweep.failed;
    if (sweep.shownHere++ < 2) sweep.failures.push_back(state.description + "\n    -> " + wrong);
  }

  void SweepAll(const crash::Recording& recording, End success, Sweep& sweep) {
    crash::Model model(recording);
    for (std::size_t point : model.CrashPoints()) {
      ++sweep.points;
      sweep.shownHere = 0;
      model.Enumerate(point, options, rng, [&](const crash::State& s) { Check(s, success, sweep); });
    }
  }

  static void Report(const std::string& what, const Sweep& sweep, const char* asBefore = "came back as before",
                     const char* converted = "converted") {
    std::printf("[ powercut ] %s: %zu crash states at %zu crash points (%zu %s, %zu %s), %s\n", what.c_str(),
                sweep.states, sweep.points, sweep.asBefore, asBefore, sweep.converted, converted,
                sweep.failed == 0 ? "all recovered" : (std::to_string(sweep.failed) + " NOT recovered").c_str());
    for (const auto& f : sweep.failures) ADD_FAILURE() << f;
    EXPECT_EQ(sweep.failed, 0u);
  }

  const bool newFile;  // -k: the input is only read, the result is a new file
  mox::test::TempDir root{mox::test::TempDir::InMemoryIfPossible};
  fs::path dir = root / "files";
  fs::path hold = root / "held";  // the kept files between states, on the same file system
  crash::Stage stage{dir, hold};
  mox::test::RecordingSink sink;
  mox::ScopedNoticeSink installed{sink};
  Bytes plain, moxBytes;
  crash::Ino dataIno = 0;
  crash::Options options{kRandomPerPoint};
  std::mt19937_64 rng{20240611};
};

TEST_P(PowerCut, EveryCrashStateOfAConversionIsRepaired) {
  const crash::Recording recording = RecordConversion();
  ASSERT_FALSE(HasFailure());
  Sweep sweep;
  SweepAll(recording, End::Converted, sweep);
  // Both ends occur: crashes early leave the file as before, late ones converted.
  EXPECT_GT(sweep.asBefore, 0u);
  EXPECT_GT(sweep.converted, 0u);
  Report(OpName(op()), sweep);
}

TEST_P(PowerCut, EveryCrashStateOfARepairIsRepairedAgain) {
  const crash::Recording conversion = RecordConversion();
  ASSERT_FALSE(HasFailure());

  // Crash states of the conversion that leave a repair work to do: the file
  // beside another (its journal), not as before. One of each name the file may
  // have and each kind: torn, wholly converted, otherwise partly converted.
  std::vector<crash::State> interrupted;
  std::set<std::pair<std::string, int>> kinds;
  {
    crash::Model model(conversion);
    for (std::size_t point : model.CrashPoints()) {
      model.Enumerate(point, options, rng, [&](const crash::State& s) {
        if (s.names.size() < 2 || !s.content.count(dataIno)) return;
        const Bytes& bytes = s.content.at(dataIno);
        if (bytes == Before()) return;
        const int kind = s.torn ? 0 : bytes == After() ? 1 : 2;
        if (kinds.insert({DataName(s), kind}).second) interrupted.push_back(s);
      });
    }
  }
  std::set<int> kindsFound;
  for (const auto& [name, kind] : kinds) kindsFound.insert(kind);
  ASSERT_TRUE(kindsFound.count(0) && kindsFound.count(1)) << "a torn and a wholly converted file among them";

  Sweep sweep;
  for (const crash::State& start : interrupted) {
    SCOPED_TRACE(start.description);
    stage.Build(start);
    crash::Recorder recorder(dir);
    sink.details.clear();
    const mox::RepairResult result = mox::RepairMoxFile(dir / DataName(start));
    const crash::Recording repair = recorder.Finish();
    ASSERT_EQ(result, mox::RepairResult::Repaired) << Details();
    ASSERT_TRUE(repair.problems.empty()) << ::testing::PrintToString(repair.problems);
    stage.KeepSurvivors(repair);
    ASSERT_EQ(Classify(stage.Collect()), End::AsBefore);
    // The repair reported the file back as before: at the end of its log nothing else will do.
    SweepAll(repair, End::AsBefore, sweep);
  }
  EXPECT_GT(sweep.asBefore, 0u);
  Report(std::string("repair after ") + OpName(op()) + " (" + std::to_string(interrupted.size()) + " repairs)", sweep);
}

INSTANTIATE_TEST_SUITE_P(InPlace, PowerCut, ::testing::Values(Op::Make, Op::Recover),
                         [](const ::testing::TestParamInfo<Op>& param) {
                           return std::string(param.param == Op::Make ? "Make" : "Recover");
                         });

// ---------------------------------------------------------------- new-file mode

class PowerCutNewFile : public PowerCut {
 protected:
  PowerCutNewFile() : PowerCut(/*newFileMode=*/true) {}
};

TEST_P(PowerCutNewFile, EveryCrashStateLeavesTheInputAndAtMostTheWholeResult) {
  const crash::Recording recording = RecordConversion();
  ASSERT_FALSE(HasFailure());
  // The input is only read: nothing in the log writes, syncs, renames or removes it.
  for (std::size_t i = 0; i < recording.events.size(); ++i)
    EXPECT_NE(recording.events[i].ino, dataIno) << recording.Describe(i);
  // The result is built unnamed and then linked under the target's name, once.
  const auto links = std::count_if(recording.events.begin(), recording.events.end(), [&](const crash::Event& e) {
    return e.kind == crash::Event::Link && e.name == ToName();
  });
  EXPECT_EQ(links, 1);
  ASSERT_FALSE(HasFailure());

  Sweep sweep;
  SweepAll(recording, End::Converted, sweep);
  // Both ends occur: crashes before the name is durable may leave the input alone.
  EXPECT_GT(sweep.asBefore, 0u);
  EXPECT_GT(sweep.converted, 0u);
  Report(std::string(OpName(op())) + " -k", sweep, "with the input alone", "with the result beside it");
}

INSTANTIATE_TEST_SUITE_P(NewFile, PowerCutNewFile, ::testing::Values(Op::Make, Op::Recover),
                         [](const ::testing::TestParamInfo<Op>& param) {
                           return std::string(param.param == Op::Make ? "Make" : "Recover");
                         });

// ---------------------------------------------------------------- the model itself

class CrashModel : public ::testing::Test {
 protected:
  void SetUp() override { fs::create_directory(dir); }
  static crash::Ino InodeOf(const fs::path& path) {
    struct stat st;
    EXPECT_EQ(::stat(path.c_str(), &st), 0);
    return st.st_ino;
  }
  // Every crash state at `point`.
  static std::vector<crash::State> StatesAt(const crash::Recording& recording, std::size_t point, int random = 64) {
    crash::Model model(recording);
    std::mt19937_64 rng(7);
    std::vector<crash::State> states;
    model.Enumerate(point, crash::Options{random}, rng, [&](const crash::State& s) { states.push_back(s); });
    return states;
  }

  mox::test::TempDir root{mox::test::TempDir::InMemoryIfPossible};
  fs::path dir = root / "d";
};

// A torn write keeps some of its pieces between the file's sector boundaries, not
// the write's, and each piece whole.
TEST_F(CrashModel, TornWritesKeepWholeSectorsOfTheFile) {
  using Pieces = std::vector<std::pair<std::size_t, std::size_t>>;
  EXPECT_EQ(crash::SectorPieces(700, 1500), (Pieces{{0, 324}, {324, 836}, {836, 1348}, {1348, 1500}}));
  EXPECT_EQ(crash::SectorPieces(1024, 512), (Pieces{{0, 512}}));

  mox::test::WriteFile(dir / "f", Bytes(3000, 'a'));
  crash::Recorder recorder(dir);
  const int fd = ::open((dir / "f").c_str(), O_RDWR);
  ASSERT_GE(fd, 0);
  const Bytes b(1500, 'b');
  ASSERT_EQ(Sys().pwrite(fd, b.data(), b.size(), 700), 1500);
  ::close(fd);
  const crash::Recording recording = recorder.Finish();

  const std::size_t boundaries[] = {700, 1024, 1536, 2048, 2200};
  std::set<std::string> patterns;
  for (const crash::State& s : StatesAt(recording, recording.events.size())) {
    const Bytes& c = s.content.at(InodeOf(dir / "f"));
    ASSERT_EQ(c.size(), 3000u);
    std::string pattern;
    for (std::size_t p = 0; p + 1 < std::size(boundaries); ++p) {
      const std::uint8_t first = c[boundaries[p]];
      for (std::size_t i = boundaries[p]; i < boundaries[p + 1]; ++i) ASSERT_EQ(c[i], first) << s.description;
      pattern += static_cast<char>(first);
    }
    EXPECT_EQ(Bytes(c.begin(), c.begin() + 700), Bytes(700, 'a'));
    EXPECT_EQ(Bytes(c.begin() + 2200, c.end()), Bytes(800, 'a'));
    EXPECT_EQ(s.torn, pattern != "aaaa" && pattern != "bbbb") << pattern;
    patterns.insert(pattern);
  }
  EXPECT_TRUE(patterns.count("aaaa") && patterns.count("bbbb"));
  EXPECT_GE(patterns.size(), 6u) << "torn writes that keep only some of their sectors";
}

// A sync makes a file's earlier changes durable; the later ones persist in any
// subset, applied in order.
TEST_F(CrashModel, OnlyChangesAfterTheLastSyncMayBeLost) {
  mox::test::WriteFile(dir / "f", Bytes(1024, 'a'));
  crash::Recorder recorder(dir);
  const int fd = ::open((dir / "f").c_str(), O_RDWR);
  ASSERT_GE(fd, 0);
  const Bytes x(512, 'x'), y(512, 'y');
  ASSERT_EQ(Sys().pwrite(fd, x.data(), 512, 0), 512);
  ASSERT_EQ(Sys().fdatasync(fd), 0);
  ASSERT_EQ(Sys().pwrite(fd, y.data(), 512, 512), 512);
  ASSERT_EQ(Sys().ftruncate(fd, 700), 0);
  ::close(fd);
  const crash::Recording recording = recorder.Finish();
  const crash::Ino ino = InodeOf(dir / "f");

  auto contents = [&](std::size_t point) {
    std::set<Bytes> out;
    for (const crash::State& s : StatesAt(recording, point)) out.insert(s.content.at(ino));
    return out;
  };
  auto cat = [](Bytes a, const Bytes& b, std::size_t size) {
    a.insert(a.end(), b.begin(), b.end());
    a.resize(size);
    return a;
  };
  const Bytes a512(512, 'a');
  // Just before the sync, and at the end.
  ASSERT_EQ(crash::Model(recording).CrashPoints(), (std::vector<std::size_t>{1, 4}));
  EXPECT_EQ(contents(1), (std::set<Bytes>{Bytes(1024, 'a'), cat(x, a512, 1024)}));
  EXPECT_EQ(contents(4), (std::set<Bytes>{cat(x, a512, 1024), cat(x, y, 1024), cat(x, a512, 700), cat(x, y, 700)}));
  // With nothing lost, what the run left.
  EXPECT_EQ(crash::Replay(recording).content.at(ino), cat(x, y, 700));
}

// Names change in any subset of the operations since the directory's last sync;
// a file without a name is gone, and an operation that no longer applies is skipped.
TEST_F(CrashModel, DirectoryOperationsSinceTheLastSyncAreKeptOrDropped) {
  mox::test::WriteFile(dir / "a", Bytes(10, 'a'));
  crash::Recorder recorder(dir);
  const int j = Sys().open(dir.c_str(), O_TMPFILE | O_RDWR, 0600);
  ASSERT_GE(j, 0);
  const Bytes journal(100, 'j');
  ASSERT_EQ(Sys().pwrite(j, journal.data(), journal.size(), 0), 100);
  ASSERT_EQ(Sys().fsync(j), 0);
  const std::string self = "/proc/self/fd/" + std::to_string(j);
  ASSERT_EQ(Sys().linkat(AT_FDCWD, self.c_str(), AT_FDCWD, (dir / "j").c_str(), AT_SYMLINK_FOLLOW), 0);
  ::close(j);
  ASSERT_EQ(mox::io::SyncParentDirectory(dir / "j"), 0);
  ASSERT_EQ(Sys().renameat2(AT_FDCWD, (dir / "a").c_str(), AT_FDCWD, (dir / "b").c_str(), RENAME_NOREPLACE), 0);
  ASSERT_EQ(Sys().link((dir / "b").c_str(), (dir / "c").c_str()), 0);
  ASSERT_EQ(Sys().unlink((dir / "c").c_str()), 0);
  ASSERT_EQ(Sys().unlink((dir / "j").c_str()), 0);
  const crash::Recording recording = recorder.Finish();
  ASSERT_TRUE(recording.problems.empty()) << ::testing::PrintToString(recording.problems);
  const auto points = crash::Model(recording).CrashPoints();
  ASSERT_EQ(points.size(), 3u);  // the journal's sync, the directory's, the end

  auto nameSets = [&](std::size_t point) {
    std::set<Strings> out;
    for (const crash::State& s : StatesAt(recording, point)) {
      Strings names;
      for (const auto& [name, ino] : s.names) {
        names.push_back(name);
        EXPECT_EQ(s.content.count(ino), 1u);
        if (name == "j") {
          EXPECT_EQ(s.content.at(ino), journal) << "synced before it was linked";
        }
      }
      EXPECT_EQ(s.content.size(), s.names.size() - (s.names.count("c") ? 1 : 0)) << "only named files remain";
      out.insert(names);
    }
    return out;
  };
  EXPECT_EQ(nameSets(points[0]), (std::set<Strings>{{"a"}}));
  EXPECT_EQ(nameSets(points[1]), (std::set<Strings>{{"a"}, {"a", "j"}}));
  // Pending at the end: the rename, the link and unlink of "c", the unlink of "j".
  // "c" stays only where its link was kept and its unlink dropped.
  EXPECT_EQ(nameSets(points[2]),
            (std::set<Strings>{
                {"a"}, {"a", "c"}, {"a", "c", "j"}, {"a", "j"}, {"b"}, {"b", "c"}, {"b", "c", "j"}, {"b", "j"}}));
  // With nothing dropped, what the run left.
  EXPECT_EQ(crash::Replay(recording).names, (crash::Names{{"b", InodeOf(dir / "b")}}));
}

// An operation that no longer applies, once earlier ones are dropped, changes nothing.
TEST(CrashNames, OperationsThatNoLongerApplyAreSkipped) {
  using E = crash::Event;
  const crash::Names start{{"a", 1}, {"j", 2}};
  struct Case {
    const char* what;
    E event;
    bool applies;
    crash::Names after;
  };
  const Case cases[] = {
      {"link", {.kind = E::Link, .ino = 3, .name = "k"}, true, {{"a", 1}, {"j", 2}, {"k", 3}}},
      {"link to a taken name", {.kind = E::Link, .ino = 3, .name = "j"}, false, start},
      {"rename",
       {.kind = E::Rename, .ino = 1, .name = "a", .toName = "b", .noReplace = true},
       true,
       {{"b", 1}, {"j", 2}}},
      {"rename of a missing name", {.kind = E::Rename, .ino = 1, .name = "x", .toName = "b"}, false, start},
      {"rename of another file's name", {.kind = E::Rename, .ino = 3, .name = "a", .toName = "b"}, false, start},
      {"rename onto a name, not replacing",
       {.kind = E::Rename, .ino = 1, .name = "a", .toName = "j", .noReplace = true},
       false,
       start},
      {"rename onto a name, replacing", {.kind = E::Rename, .ino = 1, .name = "a", .toName = "j"}, true, {{"j", 1}}},
      {"unlink", {.kind = E::Unlink, .ino = 2, .name = "j"}, true, {{"a", 1}}},
      {"unlink of a missing name", {.kind = E::Unlink, .ino = 2, .name = "x"}, false, start},
      {"unlink of a name another file has now", {.kind = E::Unlink, .ino = 3, .name = "j"}, false, start},
  };
  for (const Case& c : cases) {
    crash::Names names = start;
    EXPECT_EQ(crash::ApplyNameChange(names, c.event), c.applies) << c.what;
    EXPECT_EQ(names, c.after) << c.what;
  }
}

// The stage rebuilds each state exactly, keeping the file's inode, however the
// states before it differed in length and bytes.
TEST_F(CrashModel, StagedStatesHoldTheirBytesUnderTheKeptInode) {
  const Bytes start = mox::test::RandomBytes(20000, 3);
  mox::test::WriteFile(dir / "f", start);
  const crash::Ino ino = InodeOf(dir / "f");
  crash::Recorder recorder(dir);
  const int fd = ::open((dir / "f").c_str(), O_RDWR);
  ASSERT_GE(fd, 0);
  const Bytes grow = mox::test::RandomBytes(9000, 4), patch = mox::test::RandomBytes(5000, 5);
  ASSERT_EQ(Sys().pwrite(fd, grow.data(), grow.size(), 18000), 9000);
  ASSERT_EQ(Sys().ftruncate(fd, 3000), 0);
  ASSERT_EQ(Sys().pwrite(fd, patch.data(), patch.size(), 100), 5000);
  ::close(fd);
  const crash::Recording recording = recorder.Finish();

  fs::create_directory(root / "held");
  crash::Stage stage(dir, root / "held");
  stage.KeepSurvivors(recording);
  ASSERT_EQ(stage.Collect().size(), 1u);
  EXPECT_TRUE(fs::is_empty(dir));
  std::set<std::size_t> sizes;
  for (const crash::State& s : StatesAt(recording, recording.events.size())) {
    stage.Build(s);
    EXPECT_EQ(InodeOf(dir / "f"), ino);
    EXPECT_TRUE(mox::test::FileEquals(dir / "f", s.content.at(ino))) << s.description;
    const auto entries = stage.Collect();
    ASSERT_EQ(entries.size(), 1u);
    EXPECT_EQ(*entries[0].content, s.content.at(ino));
    sizes.insert(s.content.at(ino).size());
  }
  EXPECT_GE(sizes.size(), 3u) << "states of different lengths, one after another";
}

}  // namespace
}  // namespace mox::test
