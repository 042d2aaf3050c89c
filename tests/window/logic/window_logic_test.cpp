// SPDX-License-Identifier: MIT
// The logic every window shares: the texts after each outcome, the error boxes, the
// progress, the fades, the display of names, and a command at work on real files
// through the real engine.
#include <gtest/gtest.h>

#include <ostream>

#ifndef _WIN32
#include <sys/stat.h>
#include <unistd.h>
#endif

#include <algorithm>
#include <atomic>
#include <chrono>
#include <condition_variable>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

#include "moxshift/operations.h"
#include "tests/support/test_support.h"
#include "window/logic/design.h"
#include "window/logic/fade.h"
#include "window/logic/names.h"
#include "window/logic/outcome.h"
#include "window/logic/texts.h"
#include "window/logic/work.h"

namespace mox::test {
namespace {

using mox::test::fs::path;
using mox::window::Command;
using mox::window::ErrorBox;
using mox::window::FileOutcome;

constexpr std::size_t kMinSource = 20'480'000;
constexpr std::string_view kFffd = "\xef\xbf\xbd";

// Each row of a table of cases is shown, and its test named, by its name.
template <typename Case>
std::string CaseName(const testing::TestParamInfo<Case>& row) {
  return row.param.name;
}

// A text given and the bytes it must be or become.
template <typename Text>
struct TextCase {
  const char* name;
  Text given;
  Text expected;
};
template <typename Text>
void PrintTo(const TextCase<Text>& c, std::ostream* os) {
  *os << c.name;
}

// ---- texts ------------------------------------------------------------------------

// The captions as UTF-8 bytes, written out so that the source's own encoding
// cannot hide a wrong one.
using CaptionCase = TextCase<std::string_view>;

class CaptionBytes : public testing::TestWithParam<CaptionCase> {};

TEST_P(CaptionBytes, AreTheWindowsWords) { EXPECT_EQ(GetParam().given, GetParam().expected); }

INSTANTIATE_TEST_SUITE_P(
    Texts, CaptionBytes,
    testing::Values(
        CaptionCase{"Title", mox::window::texts::Title, " drovask's MOXSHIFT"},
        CaptionCase{"Make", mox::window::texts::Make, "\xeb\xa7\x8c\xeb\x93\xa4\xea\xb8\xb0"},
        CaptionCase{"Recover", mox::window::texts::Recover, "\xeb\xb3\xb5\xec\x9b\x90\xed\x95\x98\xea\xb8\xb0"},
        CaptionCase{"Check", mox::window::texts::Check, "\xec\xb2\xb4\xed\x81\xac\xed\x95\x98\xea\xb8\xb0"},
        CaptionCase{"Cancel", mox::window::texts::Cancel, "\xec\xb7\xa8\xec\x86\x8c"},
        CaptionCase{"Overwrite", mox::window::texts::Overwrite,
                    "\xec\x9b\x90\xeb\xb3\xb8\xec\x97\x90 \xeb\x8d\xae\xec\x96\xb4\xec\x93\xb0\xea\xb8\xb0"},
        CaptionCase{
            "NewFile", mox::window::texts::NewFile,
            "\xec\x83\x88\xed\x8c\x8c\xec\x9d\xbc\xeb\xa1\x9c \xec\xa0\x80\xec\x9e\xa5\xed\x95\x98\xea\xb8\xb0"},
        CaptionCase{
            "Prompt", mox::window::texts::Prompt,
            "\xec\xb2\x98\xeb\xa6\xac\xed\x95\xa0 \xed\x8c\x8c\xec\x9d\xbc \xed\x95\x9c\xea\xb0\x9c\xeb\xa5\xbc "
            "\xeb\x93\x9c\xeb\xa1\xad \xed\x95\x98\xec\x84\xb8\xec\x9a\x94."},
        CaptionCase{"PanelName", mox::window::texts::PanelName, "\xed\x8c\x8c\xec\x9d\xbc \xec\x84\xa0\xed\x83\x9d"},
        CaptionCase{"Success", mox::window::texts::Success, "SUCCESS!"},
        CaptionCase{"Failed", mox::window::texts::Failed, "FAILED!"},
        CaptionCase{"CrcError", mox::window::texts::CrcError, "CRC ERROR!"},
        CaptionCase{"ErrorCaption", mox::window::texts::ErrorCaption, "Error"},
        CaptionCase{"DropException", mox::window::texts::DropException, "MakeDropFileList() Exception!"},
        CaptionCase{"Yes", mox::window::texts::Yes, "\xec\x98\x88(&Y)"},
        CaptionCase{"No", mox::window::texts::No, "\xec\x95\x84\xeb\x8b\x88\xec\x9a\x94(&N)"},
        CaptionCase{"FolderItem", mox::window::texts::FolderItem,
                    "\xed\x8f\xb4\xeb\x8d\x94 \xec\x97\xb4\xea\xb8\xb0(&F)\xe2\x80\xa6"},
        CaptionCase{"AboutItem", mox::window::texts::AboutItem, "MOXSHIFT \xec\xa0\x95\xeb\xb3\xb4(&A)"},
        CaptionCase{"AboutCaption", mox::window::texts::AboutCaption, "MOXSHIFT \xec\xa0\x95\xeb\xb3\xb4"}),
    CaseName<CaptionCase>);

TEST(Texts, CheckedOkHasEightUppercaseDigits) {
  EXPECT_EQ(mox::window::texts::CheckedOk(0x5E7F3957u), "0x5E7F3957 OK");
  EXPECT_EQ(mox::window::texts::CheckedOk(0xABu), "0x000000AB OK");
  EXPECT_EQ(mox::window::texts::CheckedOk(0xFFFFFFFFu), "0xFFFFFFFF OK");
}

TEST(Texts, AboutTextGivesTheVersionTheLicenceAndTheAddress) {
  // "버전" (version), "MIT 라이선스로 배포됩니다." (distributed under the MIT licence)
  EXPECT_EQ(mox::window::texts::AboutText("1.2.3"),
            "drovask's MOXSHIFT\n\xeb\xb2\x84\xec\xa0\x84 1.2.3\n\nMIT "
            "\xeb\x9d\xbc\xec\x9d\xb4\xec\x84\xa0\xec\x8a\xa4\xeb\xa1\x9c "
            "\xeb\xb0\xb0\xed\x8f\xac\xeb\x90\xa9\xeb\x8b\x88\xeb\x8b\xa4.\nhttps://github.com/drovask/moxshift");
}

TEST(Texts, MoreLinesCountsTheHiddenNames) {
  EXPECT_EQ(mox::window::texts::MoreLines(3), "\xe2\x80\xa6 \xec\x99\xb8 3\xea\xb0\x9c");
  EXPECT_EQ(mox::window::texts::MoreLines(120), "\xe2\x80\xa6 \xec\x99\xb8 120\xea\xb0\x9c");
}

// ---- names --------------------------------------------------------------------------

TEST(Names, DisplayNameOfAKoreanPath) {
  const path file = path(u8"\uc601\ud654") / "clip.avi";
  const std::string separator(1, static_cast<char>(path::preferred_separator));
  EXPECT_EQ(mox::window::DisplayName(file), "\xec\x98\x81\xed\x99\x94" + separator + "clip.avi");
}

// What is not Unicode shows as U+FFFD: on Linux bytes that are not UTF-8, on
// Windows a surrogate without its partner.
TEST(Names, DisplayNameOfANameThatIsNotUnicode) {
  const std::string film = "\xf0\x9f\x8e\xac";
#ifdef _WIN32
  const path file(std::wstring{L'a', wchar_t(0xD800), L'b', wchar_t(0xD83C), wchar_t(0xDFAC)});
  const std::string shown = "a" + std::string(kFffd) + "b" + film;
#else
  const path file(
      "a\xed\xa0\x80"
      "b" +
      film);
  const std::string shown = "a" + std::string(kFffd) + std::string(kFffd) + std::string(kFffd) + "b" + film;
#endif
  EXPECT_EQ(mox::window::DisplayName(file), shown);
}

TEST(Names, SelectionCaptionEndsEveryNameWithCrLf) {
  EXPECT_EQ(mox::window::SelectionCaption({}), "");
  EXPECT_EQ(mox::window::SelectionCaption({path("a.avi")}), "a.avi\r\n");
  EXPECT_EQ(mox::window::SelectionCaption({path("a.avi"), path("b c.avi"), path("a.avi")}),
            "a.avi\r\nb c.avi\r\na.avi\r\n");
}

struct LinesCase {
  const char* name;
  std::string caption;
  std::size_t fit;
  std::vector<std::string> lines;
};
void PrintTo(const LinesCase& c, std::ostream* os) { *os << c.name; }

class PanelLines : public testing::TestWithParam<LinesCase> {};

TEST_P(PanelLines, ShowWhatFitsAndCountTheRest) {
  EXPECT_EQ(mox::window::PanelLines(GetParam().caption, GetParam().fit), GetParam().lines);
}

const std::string kMore2 = mox::window::texts::MoreLines(2);
const std::string kMore3 = mox::window::texts::MoreLines(3);

INSTANTIATE_TEST_SUITE_P(Names, PanelLines,
                         testing::Values(LinesCase{"Prompt",
                                                   std::string(mox::window::texts::Prompt),
                                                   5,
                                                   {std::string(mox::window::texts::Prompt)}},
                                         LinesCase{"Empty", "", 5, {}},
                                         LinesCase{"EveryLineBreak", "a\r\nb\rc\nd\r\n\r\n", 5, {"a", "b", "c", "d"}},
                                         LinesCase{"ExactlyFits", "a\r\nb\r\nc\r\n", 3, {"a", "b", "c"}},
                                         LinesCase{"OneTooMany", "a\r\nb\r\nc\r\nd\r\n", 3, {"a", "b", kMore2}},
                                         LinesCase{"FitBelowTwo", "a\r\nb\r\nc\r\nd\r\n", 0, {"a", kMore3}}),
                         CaseName<LinesCase>);

// ---- error boxes ----------------------------------------------------------------------

struct BoxCase {
  const char* name;
  std::vector<std::string> notices;
  std::vector<std::string> details;
  bool interrupted;
  bool stopped;
  bool nameFile;
  std::optional<ErrorBox> box;  // "%F" stands for the file's name
};
void PrintTo(const BoxCase& c, std::ostream* os) { *os << c.name; }

class ErrorBoxFor : public testing::TestWithParam<BoxCase> {};

std::string WithName(std::string text, const std::string& name) {
  for (std::size_t at; (at = text.find("%F")) != std::string::npos;) text.replace(at, 2, name);
  return text;
}

TEST_P(ErrorBoxFor, ShowsTheNoticeAboveTheReasons) {
  const BoxCase& c = GetParam();
  FileOutcome outcome;
  outcome.file = path("/films") / "film.avi";
  outcome.notices = c.notices;
  outcome.details = c.details;
  outcome.interrupted = c.interrupted;
  outcome.stopped = c.stopped;
  const std::string name = mox::window::DisplayName(outcome.file);
  std::optional<ErrorBox> expected = c.box;
  if (expected) expected = ErrorBox{WithName(expected->text, name), WithName(expected->below, name)};
  EXPECT_EQ(mox::window::ErrorBoxFor(outcome, c.nameFile), expected);
}

const std::string kTooSmall(mox::notices::TooSmall);
const std::string kRename(mox::notices::RenameFailed);
const std::string kMismatch(mox::notices::CrcMismatch);

INSTANTIATE_TEST_SUITE_P(
    Outcomes, ErrorBoxFor,
    testing::Values(
        BoxCase{"Nothing", {}, {}, false, false, false, std::nullopt},
        BoxCase{"NoticeAlone", {kTooSmall}, {}, false, false, false, ErrorBox{kTooSmall, ""}},
        BoxCase{"NoticeAloneOfSeveralFiles", {kTooSmall}, {}, false, false, true, ErrorBox{kTooSmall, "%F"}},
        BoxCase{
            "NoticeAndReason", {kRename}, {"File exists"}, false, false, false, ErrorBox{kRename, "%F: File exists"}},
        BoxCase{"NoticeAndReasonOfSeveralFiles",
                {kRename},
                {"File exists"},
                false,
                false,
                true,
                ErrorBox{kRename, "%F: File exists"}},
        BoxCase{"TwoNoticesTwoReasons",
                {kRename, kMismatch},
                {"File exists", "Read failed"},
                false,
                false,
                false,
                ErrorBox{kRename + "\n" + kMismatch, "%F: File exists\n%F: Read failed"}},
        BoxCase{"ReasonAlone",
                {},
                {"No such file or directory"},
                false,
                false,
                true,
                ErrorBox{"%F: No such file or directory", ""}},
        BoxCase{"InterruptedConversion",
                {},
                {"An interrupted make was found"},
                true,
                false,
                false,
                ErrorBox{"%F: An interrupted make was found. Make or Recover on this file undoes it first.", ""}},
        BoxCase{"StopAskedFor", {}, {std::string(mox::StoppedText)}, false, true, false, std::nullopt}),
    CaseName<BoxCase>);

TEST(ErrorBoxNames, AReasonAboutAnotherFileNamesThatFile) {
  FileOutcome outcome;
  outcome.file = path("/films") / "film.avi";
  outcome.notices = {std::string(mox::notices::CopyFailed)};
  outcome.details = {"File exists", "Read failed"};
  outcome.detailFiles = {path("/films") / "film.avi.mox"};  // the second reason is about the file itself
  const std::string taken = mox::window::DisplayName(path("/films") / "film.avi.mox");
  const std::string self = mox::window::DisplayName(outcome.file);
  EXPECT_EQ(mox::window::ErrorBoxFor(outcome, false),
            (ErrorBox{std::string(mox::notices::CopyFailed), taken + ": File exists\n" + self + ": Read failed"}));
}

TEST(ErrorBoxNames, AreShownAsUtf8) {
  FileOutcome outcome;
#ifdef _WIN32
  outcome.file = path(std::wstring{L'C', L':', L'\\', L'x', wchar_t(0xD800), L'.', L'a'});
#else
  outcome.file = path("/x\xff.a");
#endif
  outcome.details = {"Write failed"};
  const std::optional<ErrorBox> box = mox::window::ErrorBoxFor(outcome, false);
  ASSERT_TRUE(box);
  EXPECT_NE(box->text.find(std::string("x") + std::string(kFffd) + ".a: Write failed"), std::string::npos) << box->text;
}

// ---- the status afterwards --------------------------------------------------------

FileOutcome Outcome(bool ok, std::uint32_t crc = 0) {
  FileOutcome o;
  o.file = "f";
  o.ok = ok;
  o.crc = crc;
  return o;
}

// A copy that the user stopped.
FileOutcome Stopped() {
  FileOutcome o = Outcome(false);
  o.stopped = true;
  return o;
}

struct FinishCase {
  const char* name;
  Command command;
  std::vector<FileOutcome> outcomes;
  std::size_t files;
  mox::window::Finish finish;
};
void PrintTo(const FinishCase& c, std::ostream* os) { *os << c.name; }

class FinishFor : public testing::TestWithParam<FinishCase> {};

TEST_P(FinishFor, GivesTheStatusAndWhatBecomesOfTheSelection) {
  const FinishCase& c = GetParam();
  EXPECT_EQ(mox::window::FinishFor(c.command, c.outcomes, c.files), c.finish);
}

INSTANTIATE_TEST_SUITE_P(
    Outcomes, FinishFor,
    testing::Values(
        FinishCase{"MakeAllOk", Command::Make, {Outcome(true), Outcome(true)}, 2, {"SUCCESS!", true}},
        FinishCase{
            "MakeOneFailed", Command::Make, {Outcome(true), Outcome(false), Outcome(true)}, 3, {"FAILED!", true}},
        // A stop: no status, and the selection stays for another try.
        FinishCase{"MakeRestSkipped", Command::Make, {Outcome(true)}, 2, {"", false}},
        FinishCase{"MakeStopped", Command::Make, {Stopped()}, 1, {"", false}},
        FinishCase{"MakeStoppedAfterAFailure", Command::Make, {Outcome(false), Stopped()}, 2, {"", false}},
        FinishCase{"RecoverStopped", Command::Recover, {Outcome(true), Stopped()}, 3, {"", false}},
        FinishCase{"RecoverOk", Command::Recover, {Outcome(true)}, 1, {"SUCCESS!", true}},
        FinishCase{"RecoverFailed", Command::Recover, {Outcome(false)}, 1, {"FAILED!", true}},
        FinishCase{"CheckShowsTheLastChecksum",
                   Command::Check,
                   {Outcome(true, 0x1u), Outcome(true, 0x5E7F3957u)},
                   2,
                   {"0x5E7F3957 OK", false}},
        FinishCase{"CheckOneFailed", Command::Check, {Outcome(false), Outcome(true, 7)}, 2, {"CRC ERROR!", false}},
        // A Check ended by a stop before its last file tells nothing either.
        FinishCase{"CheckStoppedBeforeAny", Command::Check, {}, 1, {"", false}},
        FinishCase{"CheckStoppedAfterOne", Command::Check, {Outcome(true, 7)}, 2, {"", false}}),
    CaseName<FinishCase>);

// ---- what stays selected -------------------------------------------------------------

// The outcome of the file called `name`.
FileOutcome OutcomeOf(const char* name, bool ok) {
  FileOutcome o = Outcome(ok);
  o.file = name;
  return o;
}

FileOutcome StoppedOf(const char* name) {
  FileOutcome o = Stopped();
  o.file = name;
  return o;
}

struct RemainingCase {
  const char* name;
  mox::window::FileNames selection;
  bool hadFolders;
  std::vector<FileOutcome> outcomes;
  std::size_t files;
  mox::window::FileNames remaining;
  Command command = Command::Make;
};
void PrintTo(const RemainingCase& c, std::ostream* os) { *os << c.name; }

class RemainingSelection : public testing::TestWithParam<RemainingCase> {};

TEST_P(RemainingSelection, KeepsWhatIsLeftToDoAfterAStop) {
  const RemainingCase& c = GetParam();
  EXPECT_EQ(mox::window::RemainingSelection(c.command, c.selection, c.hadFolders, c.outcomes, c.files), c.remaining);
}

INSTANTIATE_TEST_SUITE_P(
    Outcomes, RemainingSelection,
    testing::Values(
        // A stop: the files done go; the one stopped, those skipped and those that failed stay, in order.
        RemainingCase{"StoppedAfterTheFirst", {"a", "b", "c"}, false, {OutcomeOf("a", true)}, 3, {"b", "c"}},
        RemainingCase{"StoppedBeforeAny", {"a", "b"}, false, {}, 2, {"a", "b"}},
        RemainingCase{"ACopyStopped", {"a", "b", "c"}, false, {OutcomeOf("a", true), StoppedOf("b")}, 3, {"b", "c"}},
        RemainingCase{"TheLastCopyStopped", {"a", "b"}, false, {OutcomeOf("a", true), StoppedOf("b")}, 2, {"b"}},
        RemainingCase{"AFailureStays",
                      {"a", "b", "c", "d"},
                      false,
                      {OutcomeOf("a", false), OutcomeOf("b", true), OutcomeOf("c", false)},
                      4,
                      {"a", "c", "d"}},
        RemainingCase{"AFailureThenAStoppedCopy",
                      {"a", "b", "c"},
                      false,
                      {OutcomeOf("a", false), StoppedOf("b")},
                      3,
                      {"a", "b", "c"}},
        RemainingCase{"TheSameFileTwice", {"a", "a"}, false, {OutcomeOf("a", true)}, 2, {"a"}},
        // Folders are expanded anew by the next command: the selection stays as it was.
        RemainingCase{"Folders", {"t", "a"}, true, {OutcomeOf("t/x", true)}, 3, {"t", "a"}},
        // Check changes no file: the files it checked may be recovered next.
        RemainingCase{
            "ACheckStopped", {"a", "b", "c"}, false, {OutcomeOf("a", true)}, 3, {"a", "b", "c"}, Command::Check},
        RemainingCase{"ARecoverStopped", {"a", "b"}, false, {OutcomeOf("a", true)}, 2, {"b"}, Command::Recover},
        RemainingCase{"AFolderOfOneFile", {"t", "a"}, true, {OutcomeOf("t/x", true)}, 2, {"t", "a"}},
        // No stop: the selection as it was, whatever FinishFor makes of it.
        RemainingCase{"AllDone", {"a", "b"}, false, {OutcomeOf("a", true), OutcomeOf("b", true)}, 2, {"a", "b"}},
        RemainingCase{
            "AllBegunOneFailed", {"a", "b"}, false, {OutcomeOf("a", true), OutcomeOf("b", false)}, 2, {"a", "b"}}),
    CaseName<RemainingCase>);

// ---- progress -----------------------------------------------------------------------

struct ProgressCase {
  const char* name;
  mox::window::Progress progress;
  std::size_t files;
  int permille;
  std::string text;
};
void PrintTo(const ProgressCase& c, std::ostream* os) { *os << c.name; }

class ProgressOf : public testing::TestWithParam<ProgressCase> {};

TEST_P(ProgressOf, CountsEachFileTheSame) {
  const ProgressCase& c = GetParam();
  EXPECT_EQ(mox::window::ProgressPermille(c.progress, c.files), c.permille);
  EXPECT_EQ(mox::window::ProgressText(c.progress, c.files), c.text);
  EXPECT_EQ(mox::window::ProgressText(c.progress, c.files),
            mox::window::ProgressPrefix(c.progress, c.files) + std::to_string(c.permille / 10) + "%");
}

INSTANTIATE_TEST_SUITE_P(Work, ProgressOf,
                         testing::Values(ProgressCase{"NotToldYet", {0, 0, 0}, 1, 0, "0%"},
                                         ProgressCase{"HalfOfOne", {0, 50, 100}, 1, 500, "50%"},
                                         ProgressCase{"AllOfOne", {0, 100, 100}, 1, 1000, "100%"},
                                         ProgressCase{"SecondOfThree", {1, 45, 100}, 3, 483, "2/3  48%"},
                                         ProgressCase{"ThirdOfThreeNotToldYet", {2, 0, 0}, 3, 666, "3/3  66%"},
                                         ProgressCase{"MoreThanTheTotal", {0, 150, 100}, 2, 500, "1/2  50%"},
                                         ProgressCase{"NoFiles", {0, 1, 4}, 0, 250, "25%"}),
                         CaseName<ProgressCase>);

TEST(WorkClock, CountsOnlyTheTimeNoBoxIsUp) {
  mox::window::WorkClock clock;
  clock.Start(1000);
  EXPECT_FALSE(clock.ProgressDue(1000 + mox::window::ProgressDelayMs - 1));
  clock.Pause(1100);                      // a box goes up after 100 ms of work
  EXPECT_FALSE(clock.ProgressDue(5000));  // never behind the box, however long it stays
  EXPECT_EQ(clock.Ran(5000), 100);
  clock.Resume(5000);
  EXPECT_FALSE(clock.ProgressDue(5000 + mox::window::ProgressDelayMs - 101));
  EXPECT_TRUE(clock.ProgressDue(5000 + mox::window::ProgressDelayMs - 100));
  clock.Pause(9000);
  clock.Pause(9500);  // once paused, paused
  EXPECT_FALSE(clock.ProgressDue(9500));
  clock.Resume(9600);
  EXPECT_TRUE(clock.ProgressDue(9600));
  EXPECT_EQ(clock.Ran(9700), 100 + 4000 + 100);
  clock.Start(20000);  // the next work starts afresh
  EXPECT_EQ(clock.Ran(20000), 0);
  EXPECT_FALSE(clock.ProgressDue(20000 + mox::window::ProgressDelayMs - 1));
}

// ---- fades ----------------------------------------------------------------------------

TEST(Fade, StepsOfEachSpeed) {
  EXPECT_EQ(mox::window::Fade::Steps(mox::window::FadeSpeed::None), 0);
  EXPECT_EQ(mox::window::Fade::Steps(mox::window::FadeSpeed::Slow), 20);
  EXPECT_EQ(mox::window::Fade::Steps(mox::window::FadeSpeed::Medium), 10);
  EXPECT_EQ(mox::window::Fade::Steps(mox::window::FadeSpeed::Fast), 5);
}

TEST(Fade, MixRoundsEachChannel) {
  using mox::window::design::Rgb;
  EXPECT_EQ(mox::window::Mix(Rgb{0, 0, 0}, Rgb{255, 10, 3}, 0.5), (Rgb{128, 5, 2}));
  EXPECT_EQ(mox::window::Mix(Rgb{255, 10, 3}, Rgb{0, 0, 0}, 0.5), (Rgb{127, 5, 1}));
  EXPECT_EQ(mox::window::Mix(Rgb{1, 2, 3}, Rgb{200, 100, 50}, 0), (Rgb{1, 2, 3}));
  EXPECT_EQ(mox::window::Mix(Rgb{1, 2, 3}, Rgb{200, 100, 50}, 1), (Rgb{200, 100, 50}));
}

TEST(Fade, MediumFadeReachesTheOverFaceInTenTicks) {
  const mox::window::Scheme& s = mox::window::WindowScheme;
  mox::window::Fade fade;
  fade.JumpTo(mox::window::StateFace(s, false, false));
  ASSERT_TRUE(fade.FadeTo(mox::window::StateFace(s, false, true)));
  std::vector<mox::window::Face> seen;
  int ticks = 0;
  for (bool more = true; more && ticks < 100; ++ticks) {
    more = fade.Step();
    seen.push_back(fade.Current());
  }
  EXPECT_EQ(ticks, 10);
  EXPECT_EQ(seen.back(), s.over);
  // After five ticks the lower colour lies halfway from DefaultTo (175, 190, 209) to
  // OverTo (118, 148, 190), halves rounded away from zero: 175 - 28.5, 190 - 21, 209 - 9.5.
  EXPECT_EQ(seen[4].to, (mox::window::design::Rgb{146, 169, 199}));
  EXPECT_EQ(seen[4].from, mox::window::design::White);
  EXPECT_FALSE(fade.Running());
  EXPECT_FALSE(fade.Step());
}

TEST(Fade, SameTargetKeepsARunningFadeAndHiddenControlsJump) {
  const mox::window::Scheme& s = mox::window::WindowScheme;
  mox::window::Fade fade;
  fade.JumpTo(s.normal);
  ASSERT_TRUE(fade.FadeTo(s.clicked));
  fade.Step();
  const mox::window::Face partway = fade.Current();
  EXPECT_FALSE(fade.FadeTo(s.clicked));  // no restart
  EXPECT_EQ(fade.Current(), partway);
  EXPECT_TRUE(fade.Running());

  EXPECT_FALSE(fade.FadeTo(s.over, /*animate=*/false));
  EXPECT_EQ(fade.Current(), s.over);
  EXPECT_FALSE(fade.Running());

  fade.SetSpeed(mox::window::FadeSpeed::None);
  EXPECT_FALSE(fade.FadeTo(s.normal));
  EXPECT_EQ(fade.Current(), s.normal);
}

TEST(Fade, PressedWinsOverHovered) {
  const mox::window::Scheme& s = mox::window::WindowScheme;
  EXPECT_EQ(mox::window::StateFace(s, true, true), s.clicked);
  EXPECT_EQ(mox::window::StateFace(s, true, false), s.clicked);
  EXPECT_EQ(mox::window::StateFace(s, false, true), s.over);
  EXPECT_EQ(mox::window::StateFace(s, false, false), s.normal);
  EXPECT_EQ(s.normal, (mox::window::Face{{255, 255, 255}, {175, 190, 209}}));
  EXPECT_EQ(s.clicked, (mox::window::Face{{214, 207, 198}, {247, 243, 235}}));
}

// A window that keeps its faces in its toolkit's colours picks them the same way.
TEST(Fade, StateFaceTakesAWindowsOwnFaces) {
  const mox::window::SchemeOf<std::string> s{"normal", "over", "clicked"};
  EXPECT_EQ(mox::window::StateFace(s, true, true), "clicked");
  EXPECT_EQ(mox::window::StateFace(s, true, false), "clicked");
  EXPECT_EQ(mox::window::StateFace(s, false, true), "over");
  EXPECT_EQ(mox::window::StateFace(s, false, false), "normal");
}

// A disabled control shows its normal face, even when it was disabled under the
// mouse or while held down; an enabled one shows its state's face.
TEST(Fade, DisabledControlShowsItsNormalFace) {
  const mox::window::Scheme& s = mox::window::WindowScheme;
  for (const bool pressed : {false, true}) {
    for (const bool hovered : {false, true}) {
      EXPECT_EQ(mox::window::StateFace(s, false, pressed, hovered), s.normal);
      EXPECT_EQ(mox::window::StateFace(s, true, pressed, hovered), mox::window::StateFace(s, pressed, hovered));
    }
  }
  const mox::window::SchemeOf<std::string> names{"normal", "over", "clicked"};
  EXPECT_EQ(mox::window::StateFace(names, false, false, true), "normal");
  EXPECT_EQ(mox::window::StateFace(names, true, false, true), "over");
}

// The panel keeps its white face unless files it would take are dragged over it.
TEST(Design, PanelColorWhileFilesAreOver) {
  EXPECT_EQ(mox::window::PanelColor(false), mox::window::design::White);
  EXPECT_NE(mox::window::PanelColor(true), mox::window::PanelColor(false));
  EXPECT_EQ(mox::window::PanelColor(true), mox::window::design::PanelFilesOver);
}

// The smallest window keeps every control whole, and the window starts larger.
TEST(Design, MinimumClientAreaHoldsEveryControl) {
  namespace d = mox::window::design;
  for (const d::Box& b : {d::BtnMake, d::BtnRecover, d::BtnCheck, d::BtnCancel, d::Panel1, d::RbRadioButton1,
                          d::RbRadioButton2, d::LabelSuccess, d::ProgressBar1}) {
    EXPECT_LE(b.left + b.width, d::MinClientWidth);
    EXPECT_LE(b.top + b.height, d::MinClientHeight);
  }
  EXPECT_EQ(d::MinClientWidth, 529);
  EXPECT_EQ(d::MinClientHeight, 277);
  EXPECT_LE(d::MinClientWidth, d::ClientWidth);
  EXPECT_LE(d::MinClientHeight, d::ClientHeight);
}

// The round mark of both windows: 15 pixels or 11, the check dot 7 of the 15.
TEST(Design, RadioMarks) {
  EXPECT_EQ(mox::window::design::LargeRadioMark, 15);
  EXPECT_EQ(mox::window::design::SmallRadioMark, 11);
  EXPECT_EQ(mox::window::design::RadioDot, 7);
  EXPECT_LT(mox::window::design::RadioDot, mox::window::design::SmallRadioMark);
}

// ---- work -----------------------------------------------------------------------------

// Runs a command through mox::window::Work the way a window does: failures are
// answered with Continue() from another thread, as the window's thread would.
class Recorder {
 public:
  Recorder() = default;

  mox::window::Work::Hooks Hooks() {
    mox::window::Work::Hooks hooks;
    hooks.fileFailed = [this](std::size_t index) {
      std::lock_guard lock(mutex_);
      failed.push_back(index);
      changed_.notify_all();
    };
    hooks.finished = [this] {
      std::lock_guard lock(mutex_);
      ++finished;
      changed_.notify_all();
    };
    hooks.probe = [this](std::int64_t, std::int64_t) {
      ++reports;
      if (onReport) onReport();
    };
    return hooks;
  }

  // Answers every failure until the work has finished; false if it never does.
  bool RunToEnd(mox::window::Work& work) {
    std::unique_lock lock(mutex_);
    std::size_t answered = 0;
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::minutes(2);
    while (finished == 0) {
      if (answered < failed.size()) {
        ++answered;
        lock.unlock();
        work.Continue();
        lock.lock();
        continue;
      }
      if (changed_.wait_until(lock, deadline) == std::cv_status::timeout) return false;
    }
    return true;
  }

  // Waits until `count` failures have been reported.
  bool WaitForFailures(std::size_t count) {
    std::unique_lock lock(mutex_);
    return changed_.wait_for(lock, std::chrono::minutes(2), [&] { return failed.size() >= count; });
  }

  std::vector<std::size_t> failed;
  int finished = 0;
  std::atomic<int> reports{0};
  std::function<void()> onReport;

 private:
  std::mutex mutex_;
  std::condition_variable changed_;
};

class WorkOnFiles : public testing::Test {
 protected:
  mox::test::TempDir dir;
};

TEST_F(WorkOnFiles, ProcessesEveryFileInOrderAndWaitsAfterEachFailure) {
  const mox::test::Bytes first = mox::test::MakeRandomFile(dir / "a.avi", kMinSource, 1);
  mox::test::MakeRandomFile(dir / "small.avi", 1000, 2);
  const mox::test::Bytes third = mox::test::MakeRandomFile(dir / "c.avi", kMinSource + 7, 3);
  const mox::window::FileNames files{dir / "a.avi", dir / "small.avi", dir / "missing.avi", dir / "c.avi"};

  Recorder recorder;
  mox::window::Work work(Command::Make, files, /*overwrite=*/false, recorder.Hooks());
  work.Start();
  ASSERT_TRUE(recorder.WaitForFailures(1));
  // Held after the small file: the third file is not begun.
  EXPECT_EQ(work.Outcomes().size(), 2u);
  EXPECT_FALSE(mox::test::fs::exists(dir / "c.avi.mox"));
  ASSERT_TRUE(recorder.RunToEnd(work));

  EXPECT_EQ(recorder.failed, (std::vector<std::size_t>{1, 2}));
  EXPECT_EQ(recorder.finished, 1);
  const std::vector<FileOutcome> outcomes = work.Outcomes();
  ASSERT_EQ(outcomes.size(), 4u);
  for (std::size_t i = 0; i < files.size(); ++i) EXPECT_EQ(outcomes[i].file, files[i]);
  EXPECT_TRUE(outcomes[0].ok);
  EXPECT_FALSE(outcomes[1].ok);
  EXPECT_EQ(outcomes[1].notices, std::vector<std::string>{std::string(mox::notices::TooSmall)});
  EXPECT_FALSE(outcomes[2].ok);
  EXPECT_TRUE(outcomes[2].notices.empty());
  EXPECT_EQ(outcomes[2].details.size(), 1u);
  EXPECT_TRUE(outcomes[3].ok);
  EXPECT_GT(recorder.reports.load(), 0);
  EXPECT_TRUE(mox::test::FileEquals(dir / "a.avi.mox", mox::test::ExpectedMox(first)));
  EXPECT_TRUE(mox::test::FileEquals(dir / "c.avi.mox", mox::test::ExpectedMox(third)));
  EXPECT_TRUE(mox::test::FileEquals(dir / "a.avi", first));  // new-file mode leaves the input
  EXPECT_EQ(mox::window::FinishFor(work.command(), outcomes, work.FileCount()).status, "FAILED!");

  // The small file's box is the engine's notice alone; the missing one's its reason.
  const std::optional<ErrorBox> small = mox::window::ErrorBoxFor(outcomes[1], true);
  ASSERT_TRUE(small);
  EXPECT_EQ(small->text, mox::notices::TooSmall);
  EXPECT_EQ(small->below, mox::window::DisplayName(files[1]));
  const std::optional<ErrorBox> missing = mox::window::ErrorBoxFor(outcomes[2], true);
  ASSERT_TRUE(missing);
  EXPECT_EQ(missing->text.rfind(mox::window::DisplayName(files[2]) + ": ", 0), 0u) << missing->text;
}

TEST_F(WorkOnFiles, CheckGivesTheStoredChecksumAndChangesNothing) {
  const mox::test::Bytes source = mox::test::MakeRandomFile(dir / "a.avi", kMinSource, 4);
  ASSERT_TRUE(mox::MakeMoxFile(dir / "a.avi", true));
  const mox::test::Bytes mox = mox::test::ExpectedMox(source);
  // The trailer's checksum field, as the engine's own Check reports it.
  std::uint32_t expected = 0;
  ASSERT_TRUE(mox::CheckMoxFile(dir / "a.avi.mox", expected));

  Recorder recorder;
  mox::window::Work work(Command::Check, {dir / "a.avi.mox"}, true, recorder.Hooks());
  work.Start();
  ASSERT_TRUE(recorder.RunToEnd(work));
  const std::vector<FileOutcome> outcomes = work.Outcomes();
  ASSERT_EQ(outcomes.size(), 1u);
  EXPECT_TRUE(outcomes[0].ok);
  EXPECT_EQ(outcomes[0].crc, expected);
  EXPECT_TRUE(recorder.failed.empty());
  EXPECT_EQ(mox::window::FinishFor(Command::Check, outcomes, 1),
            (mox::window::Finish{mox::window::texts::CheckedOk(expected), false}));
  EXPECT_TRUE(mox::test::FileEquals(dir / "a.avi.mox", mox));
}

// A stop ends the batch after the file under way, whatever the command: with
// many files, a Check too stops rather than read them all.
TEST_F(WorkOnFiles, AStopBeforeTheStartSkipsEveryCommandsFiles) {
  mox::test::MakeRandomFile(dir / "a.avi", kMinSource, 5);
  for (const Command command : {Command::Make, Command::Recover, Command::Check}) {
    Recorder recorder;
    mox::window::Work work(command, {dir / "a.avi", dir / "a.avi"}, false, recorder.Hooks());
    work.Stop();
    work.Start();
    ASSERT_TRUE(recorder.RunToEnd(work));
    EXPECT_EQ(recorder.finished, 1);
    const std::size_t begun = work.Outcomes().size();
    EXPECT_EQ(begun, 0u) << static_cast<int>(command);
    // A stop clears the status, for every command.
    EXPECT_EQ(mox::window::FinishFor(command, work.Outcomes(), work.FileCount()).status, "");
  }
  EXPECT_EQ(mox::test::ListDir(dir.path()), std::vector<std::string>{"a.avi"});
}

// A folder in the selection stands for the files the command takes from it, at
// its place, in byte order of the names and depth first; hidden files and what
// the command is not for stay out. The count is the files'.
TEST_F(WorkOnFiles, AFolderStandsForItsFilesInNameOrder) {
  mox::test::fs::create_directories(dir / "t" / "sub");
  const mox::test::Bytes b = mox::test::MakeRandomFile(dir / "t" / "b.avi", kMinSource, 1);
  for (const char* name : {"t/a.avi", "t/.hidden.avi", "t/sub/c.avi", "t/x.mox", "single.avi"})
    mox::test::MakeRandomFile(dir / name, 1000, 2);
  const mox::window::FileNames selection{dir / "single.avi", dir / "t"};

  Recorder recorder;
  mox::window::Work work(Command::Make, selection, /*overwrite=*/true, recorder.Hooks());
  EXPECT_EQ(work.FileCount(), 2u);  // as selected, until the work has begun
  work.Start();
  ASSERT_TRUE(recorder.RunToEnd(work));
  EXPECT_EQ(work.FileCount(), 4u);
  EXPECT_TRUE(work.SelectionHadFolders());
  const std::vector<FileOutcome> outcomes = work.Outcomes();
  std::vector<mox::test::fs::path> files;
  files.reserve(outcomes.size());
  for (const FileOutcome& outcome : outcomes) files.push_back(outcome.file);
  EXPECT_EQ(files, (std::vector<mox::test::fs::path>{dir / "single.avi", dir / "t" / "a.avi", dir / "t" / "b.avi",
                                                     dir / "t" / "sub" / "c.avi"}));
  EXPECT_EQ(recorder.failed, (std::vector<std::size_t>{0, 1, 3}));  // the small ones
  ASSERT_EQ(outcomes.size(), 4u);
  EXPECT_TRUE(outcomes[2].ok);
  EXPECT_TRUE(mox::test::FileEquals(dir / "t" / "b.avi.mox", mox::test::ExpectedMox(b)));
  EXPECT_EQ(mox::test::ListDir(dir / "t"),
            (std::vector<std::string>{".hidden.avi", "a.avi", "b.avi.mox", "sub", "x.mox"}));

  // Check takes the MOX files only.
  Recorder checker;
  mox::window::Work check(Command::Check, {dir / "t"}, true, checker.Hooks());
  check.Start();
  ASSERT_TRUE(checker.RunToEnd(check));
  files.clear();
  for (const FileOutcome& outcome : check.Outcomes()) files.push_back(outcome.file);
  EXPECT_EQ(files, (std::vector<mox::test::fs::path>{dir / "t" / "b.avi.mox", dir / "t" / "x.mox"}));
}

#ifndef _WIN32
// A folder that cannot be read is a failure of its own, with its reason in its
// box; the files around it are still done.
TEST_F(WorkOnFiles, AnUnreadableFolderIsAFailedFileWithItsReason) {
  mox::test::fs::create_directories(dir / "t" / "locked");
  for (const char* name : {"t/a.mox", "t/locked/b.mox", "t/z.mox"}) mox::test::MakeRandomFile(dir / name, 1000, 3);
  ASSERT_EQ(::chmod((dir / "t" / "locked").c_str(), 0300), 0);
  auto check = [&] {
    Recorder recorder;
    mox::window::Work work(Command::Check, {dir / "t"}, true, recorder.Hooks());
    work.Start();
    if (!recorder.RunToEnd(work)) return 2;
    const std::vector<FileOutcome> outcomes = work.Outcomes();
    EXPECT_EQ(outcomes.size(), 3u);
    if (outcomes.size() != 3u) return 3;
    EXPECT_EQ(outcomes[1].file, dir / "t" / "locked");
    EXPECT_FALSE(outcomes[1].ok);
    const std::optional<ErrorBox> box = mox::window::ErrorBoxFor(outcomes[1], true);
    const std::string expected = mox::window::DisplayName(dir / "t" / "locked") +
                                 ": Can't read the folder: Permission denied";
    EXPECT_TRUE(box && box->text == expected);
    const bool ok = outcomes[0].file == dir / "t" / "a.mox" && outcomes[2].file == dir / "t" / "z.mox" && box &&
                    box->text == expected && recorder.failed == std::vector<std::size_t>{0, 1, 2};
    return ok ? 0 : 1;
  };
  if (::geteuid() == 0) {
    // Root reads every folder: another user meets the refusal.
    ASSERT_EQ(::chmod(dir.path().c_str(), 0755), 0);
    ASSERT_EQ(::chmod((dir / "t").c_str(), 0755), 0);
    EXPECT_EQ(mox::test::InChild(4242, check), 0);
  } else {
    EXPECT_EQ(check(), 0);
  }
  ::chmod((dir / "t" / "locked").c_str(), 0700);
}
#endif

TEST_F(WorkOnFiles, AStopDuringACopyLeavesNothingAndSkipsTheRest) {
  const mox::test::Bytes source = mox::test::MakeRandomFile(dir / "a.avi", kMinSource * 2, 6);
  mox::test::MakeRandomFile(dir / "b.avi", kMinSource, 7);
  Recorder recorder;
  mox::window::Work* running = nullptr;
  recorder.onReport = [&] { running->Stop(); };
  mox::window::Work work(Command::Make, {dir / "a.avi", dir / "b.avi"}, /*overwrite=*/false, recorder.Hooks());
  running = &work;
  work.Start();
  ASSERT_TRUE(recorder.RunToEnd(work));

  const std::vector<FileOutcome> outcomes = work.Outcomes();
  ASSERT_EQ(outcomes.size(), 1u);
  EXPECT_FALSE(outcomes[0].ok);
  EXPECT_TRUE(outcomes[0].stopped);
  EXPECT_FALSE(mox::window::ErrorBoxFor(outcomes[0], true));  // the status tells, no box
  EXPECT_EQ(mox::window::FinishFor(Command::Make, outcomes, 2), (mox::window::Finish{"", false}));
  EXPECT_EQ(mox::test::ListDir(dir.path()), (std::vector<std::string>{"a.avi", "b.avi"}));
  EXPECT_TRUE(mox::test::FileEquals(dir / "a.avi", source));
}

// After a stop in the middle of a batch converted in place, what is left to do stays
// selected: the files already converted are no longer where the selection names them.
TEST_F(WorkOnFiles, AStopInPlaceLeavesTheFilesNotDoneSelected) {
  for (const char* name : {"a.avi", "b.avi", "c.avi"}) mox::test::MakeRandomFile(dir / name, kMinSource, 8);
  const mox::window::FileNames selection{dir / "a.avi", dir / "b.avi", dir / "c.avi"};
  Recorder recorder;
  mox::window::Work* running = nullptr;
  recorder.onReport = [&] { running->Stop(); };
  mox::window::Work work(Command::Make, selection, /*overwrite=*/true, recorder.Hooks());
  running = &work;
  work.Start();
  ASSERT_TRUE(recorder.RunToEnd(work));

  // The conversion under way goes to its end; the rest is skipped.
  const std::vector<FileOutcome> outcomes = work.Outcomes();
  ASSERT_EQ(outcomes.size(), 1u);
  EXPECT_TRUE(outcomes[0].ok);
  EXPECT_FALSE(work.SelectionHadFolders());
  EXPECT_EQ(
      mox::window::RemainingSelection(Command::Make, selection, work.SelectionHadFolders(), outcomes, work.FileCount()),
      (mox::window::FileNames{dir / "b.avi", dir / "c.avi"}));
  EXPECT_EQ(mox::test::ListDir(dir.path()), (std::vector<std::string>{"a.avi.mox", "b.avi", "c.avi"}));
}

// A folder is told from a file even where it stands for one file, or for none.
TEST_F(WorkOnFiles, KnowsWhetherTheSelectionHeldAFolder) {
  mox::test::fs::create_directories(dir / "one");
  mox::test::fs::create_directories(dir / "empty");
  mox::test::MakeRandomFile(dir / "one" / "x.avi", 1000, 9);
  mox::test::MakeRandomFile(dir / "y.avi", 1000, 10);
  struct Selection {
    mox::window::FileNames files;
    bool hadFolders;
  };
  for (const Selection& given : {Selection{{dir / "y.avi"}, false}, Selection{{dir / "y.avi", dir / "missing"}, false},
                                 Selection{{dir / "one"}, true}, Selection{{dir / "empty", dir / "y.avi"}, true}}) {
    Recorder recorder;
    mox::window::Work work(Command::Make, given.files, true, recorder.Hooks());
    work.Start();
    ASSERT_TRUE(recorder.RunToEnd(work));
    EXPECT_EQ(work.SelectionHadFolders(), given.hadFolders) << mox::window::DisplayName(given.files[0]);
  }
}

// The reason under the notice names the file that holds the name the result needs.
TEST_F(WorkOnFiles, ATakenNameIsToldOfAsTheFileInTheWay) {
  const mox::test::Bytes source = mox::test::MakeRandomFile(dir / "film.avi", kMinSource, 10);
  ASSERT_TRUE(mox::MakeMoxFile(dir / "film.avi", /*overwrite=*/false));
  struct Row {
    Command command;
    bool overwrite;
    const char* given;
    const char* taken;
    std::string_view notice;
  };
  const Row rows[] = {
      {Command::Make, false, "film.avi", "film.avi.mox", mox::notices::CopyFailed},
      {Command::Make, true, "film.avi", "film.avi.mox", mox::notices::RenameFailed},
      {Command::Recover, false, "film.avi.mox", "film.avi", mox::notices::CopyFailed},
      {Command::Recover, true, "film.avi.mox", "film.avi", mox::notices::RenameFailed},
  };
  for (const Row& row : rows) {
    Recorder recorder;
    mox::window::Work work(row.command, {dir / row.given}, row.overwrite, recorder.Hooks());
    work.Start();
    ASSERT_TRUE(recorder.RunToEnd(work));
    const std::vector<FileOutcome> outcomes = work.Outcomes();
    ASSERT_EQ(outcomes.size(), 1u);
    EXPECT_FALSE(outcomes[0].ok);
    for (const bool nameFile : {false, true}) {
      EXPECT_EQ(mox::window::ErrorBoxFor(outcomes[0], nameFile),
                (ErrorBox{std::string(row.notice), mox::window::DisplayName(dir / row.taken) + ": File exists"}))
          << row.given << (row.overwrite ? " in place" : " as a new file");
    }
  }
  EXPECT_EQ(mox::test::ListDir(dir.path()), (std::vector<std::string>{"film.avi", "film.avi.mox"}));
  EXPECT_TRUE(mox::test::FileEquals(dir / "film.avi", source));
}

TEST_F(WorkOnFiles, AnOwnerGoingAwayEndsTheWaitWithoutAFinish) {
  mox::test::MakeRandomFile(dir / "small.avi", 10, 8);
  mox::test::MakeRandomFile(dir / "b.avi", kMinSource, 9);
  Recorder recorder;
  {
    mox::window::Work work(Command::Make, {dir / "small.avi", dir / "b.avi"}, true, recorder.Hooks());
    work.Start();
    ASSERT_TRUE(recorder.WaitForFailures(1));
  }  // never continued: the destructor ends the wait
  EXPECT_EQ(recorder.finished, 0);
  EXPECT_EQ(mox::test::ListDir(dir.path()), (std::vector<std::string>{"b.avi", "small.avi"}));
}

}  // namespace
}  // namespace mox::test
