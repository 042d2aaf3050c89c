// SPDX-License-Identifier: MIT
// The window's words, in UTF-8, for every window that shows them: the captions, the
// prompt, the status texts and the questions. Each window converts them to its own
// strings; none of them spells a caption twice.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>

namespace mox::window::texts {

inline constexpr std::string_view Title = " drovask's MOXSHIFT";
inline constexpr std::string_view Make = "만들기";
inline constexpr std::string_view Recover = "복원하기";
inline constexpr std::string_view Check = "체크하기";
inline constexpr std::string_view Cancel = "취소";
inline constexpr std::string_view Overwrite = "원본에 덮어쓰기";
inline constexpr std::string_view NewFile = "새파일로 저장하기";
// What the panel shows while nothing is selected.
inline constexpr std::string_view Prompt = "처리할 파일 한개를 드롭 하세요.";
// The drop panel's name for screen readers; what it shows is read after it.
inline constexpr std::string_view PanelName = "파일 선택";

inline constexpr std::string_view Success = "SUCCESS!";
inline constexpr std::string_view Failed = "FAILED!";
inline constexpr std::string_view CrcError = "CRC ERROR!";

// The caption of the box that shows a failed file's notice and reasons.
inline constexpr std::string_view ErrorCaption = "Error";
// Shown when taking in a drop went wrong.
inline constexpr std::string_view DropException = "MakeDropFileList() Exception!";
// Asked when the window is closed while work runs.
inline constexpr std::string_view CloseWhileBusy = "작업이 진행 중입니다. 취소하고 닫을까요?";
// The close question's answers, worded and marked as the system's own Yes and No.
inline constexpr std::string_view Yes = "예(&Y)";
inline constexpr std::string_view No = "아니요(&N)";
// The entry that chooses a folder as the selection (Ctrl+Shift+O chooses one too).
inline constexpr std::string_view FolderItem = "폴더 열기(&F)…";
// The entry that opens the About box (F1 opens it too), and the box's caption.
inline constexpr std::string_view AboutItem = "MOXSHIFT 정보(&A)";
inline constexpr std::string_view AboutCaption = "MOXSHIFT 정보";
// Where the project lives.
inline constexpr std::string_view ProjectUrl = "https://github.com/drovask/moxshift";
// Appended to the reason of a Check that met an interrupted conversion: Check never
// repairs, Make and Recover undo it first.
inline constexpr std::string_view UndoneByMakeOrRecover = ". Make or Recover on this file undoes it first.";

// "0x" with the checksum's eight uppercase hexadecimal digits and " OK".
std::string CheckedOk(std::uint32_t crc);

// The About box's text: the program, its `version`, its licence and where it lives.
std::string AboutText(std::string_view version);

// The last line of a list of names when `hidden` more do not fit: "… 외 N개".
std::string MoreLines(std::size_t hidden);

}  // namespace mox::window::texts
