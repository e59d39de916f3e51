#include "screenkit/dialogs.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <optional>

#include "screenkit/boxes.h"
#include "screenkit/colours.h"
#include "screenkit/textio/fileops.h"
#include "screenkit/screen.h"
#include "screenkit/text.h"

namespace dialogs {
namespace {

char32_t ReadAnswerLetter() {
  return text::UpperAscii(textio::ReadFirstChar(textio::Keyboard()));
}

constexpr std::u32string_view MissingText = U"Does Not Exist";
constexpr std::u32string_view CannotText = U"Cannot Be Created";
constexpr std::u32string_view InUseText = U"Is in Use by Another Run";
constexpr std::u32string_view CannotLockText = U"Cannot Be Locked";
constexpr std::u32string_view TooLongText = U"Is Longer than 40 Characters";

constexpr boxes::Rect ProblemBox{10, 15, 70, 23};
constexpr boxes::Rect WarningBox{10, 11, 70, 22};
constexpr boxes::Rect InputBox{8, 3, 72, 9};
constexpr boxes::Rect OutputBox{8, 3, 72, 8};

// Shows the red box that says what is wrong with the name until the operator
// answers N, or exits on X.
void AskForNewNameOrExit(std::u32string_view name, std::u32string_view problem,
                         std::uint8_t savedAttribute) {
  AskAboutNameOrExit(name, problem, U"Do You Want to Name a New File [N] or Exit [X]?   ",
                     savedAttribute);
}

enum class OverwriteAnswer { Open, NewName };

OverwriteAnswer AskAboutExistingFile(std::u32string_view name, std::uint8_t savedAttribute) {
  for (;;) {
    const int left = WarningBox.x1, right = WarningBox.x2;
    boxes::DrawBox(WarningBox, colours::Red, boxes::DoubleLine, colours::Red, colours::LightGrey);
    screen::SetForeground(colours::BlinkingYellow);
    boxes::CenterText(left, right, 2, U"WARNING!");
    screen::SetForeground(colours::LightGrey);
    boxes::CenterText(left, right, 3, name);
    boxes::CenterText(left, right, 4, U"Already Exists");
    screen::SetForeground(colours::BlinkingYellow);
    boxes::CenterText(left, right, 6, U"OPENING IT WILL ERASE ITS CONTENTS!");
    screen::PutChar(7);
    screen::SetForeground(colours::LightGrey);
    boxes::CenterText(left, right, 8, U"Do You Want to Open it anyway [O],");
    boxes::CenterText(left, right, 9, U"Name a New File [N] or Exit [X]?   ");
    const char32_t answer = ReadAnswerLetter();
    if (answer == U'O') return OverwriteAnswer::Open;
    if (answer == U'N') return OverwriteAnswer::NewName;
    if (answer == U'X') boxes::EndRestored(savedAttribute);
  }
}

// The warning for a name whose file (or one of its companions, `shown`)
// exists, and, after O, whether the file can be emptied; true when the
// operator agreed and it can. False: ask for a new name.
bool AgreedToErase(std::u32string_view shown, std::u32string_view name,
                   std::uint8_t savedAttribute, textio::TextFile& output) {
  if (AskAboutExistingFile(shown, savedAttribute) == OverwriteAnswer::NewName) return false;
  const textio::Creation creation = textio::TestCreation(output, name, true);
  if (creation != textio::Creation::Ok) {
    AskForNewNameOrExit(name, creation == textio::Creation::InUse ? InUseText : CannotText,
                        savedAttribute);
    return false;
  }
  boxes::ClearScreen(colours::Blue);
  return true;
}

// The first companion of the file `name` that stands in the folder, as
// anything at all (a link, a folder): its whole name.
std::optional<std::u32string> ExistingCompanion(std::u32string_view name,
                                                const textio::TextFile& output) {
  for (const std::u32string& suffix : output.companionSuffixes) {
    const std::u32string companion = std::u32string(name) + suffix;
    struct stat info {};
    if (fileops::LinkStat(text::ToUtf8(companion), info) == 0) return companion;
  }
  return std::nullopt;
}

// Whether the output dialog takes the name; binds `output` to it if so.
bool TakesOutputName(std::u32string_view name, std::uint8_t savedAttribute,
                     textio::TextFile& output) {
  // The warning names the file that exists: the file itself, or else one of
  // its companions.
  const std::optional<std::u32string> companion =
      FileExists(name) ? std::nullopt : ExistingCompanion(name, output);
  const textio::Creation creation = FileExists(name) || companion
                                        ? textio::Creation::AlreadyExists
                                        : textio::TestCreation(output, name, false);
  bool eraseAgreed = false;
  if (creation == textio::Creation::AlreadyExists) {
    if (!AgreedToErase(companion.value_or(std::u32string(name)), name, savedAttribute, output)) {
      return false;
    }
    eraseAgreed = true;
  } else if (creation != textio::Creation::Ok) {
    AskForNewNameOrExit(name, CannotText, savedAttribute);
    return false;
  }
  output.name = name;
  output.eraseAgreed = eraseAgreed;
  return true;
}

// The name typed, whole, or nothing: a name longer than FileNameLimit is
// refused in the red box with its first FileNameLimit characters, never cut
// to them (the cut name may well be another file's).
std::optional<std::u32string> ReadFileName(std::uint8_t savedAttribute) {
  std::u32string name = textio::ReadLineBounded(textio::Keyboard(), FileNameLimit + 1);
  if (name.size() <= FileNameLimit) return name;
  AskForNewNameOrExit(std::u32string_view(name).substr(0, FileNameLimit), TooLongText,
                      savedAttribute);
  return std::nullopt;
}

}  // namespace

void AskAboutNameOrExit(std::u32string_view name, std::u32string_view problem,
                        std::u32string_view question, std::uint8_t savedAttribute,
                        char32_t again) {
  for (;;) {
    boxes::DrawBox(ProblemBox, colours::Red, boxes::DoubleLine, colours::Red, colours::LightGrey);
    const int left = ProblemBox.x1, right = ProblemBox.x2;
    boxes::CenterText(left, right, 2, name);
    boxes::CenterText(left, right, 4, problem);
    screen::PutChar(7);
    boxes::CenterText(left, right, 6, question);
    const char32_t answer = ReadAnswerLetter();
    if (answer == again) return;
    if (answer == U'X') boxes::EndRestored(savedAttribute);
  }
}

bool FileExists(std::u32string_view name) {
  if (name.empty()) return false;
  const std::string path = text::ToUtf8(name);
  // Non-blocking, so that naming a FIFO cannot hang the dialog.
  const int fd = fileops::Open(path, O_RDONLY | O_NONBLOCK | O_NOCTTY | O_CLOEXEC);
  if (fd < 0) return false;
  struct stat info {};
  const bool isFile = fileops::FileStat(fd, info) == 0 && !S_ISDIR(info.st_mode);
  fileops::CloseQuietly(fd);  // only looked at
  return isFile;
}

std::u32string AskInputFile(std::u32string_view prompt, int boxColour,
                            std::uint8_t savedAttribute) {
  for (;;) {
    boxes::ClearScreen(colours::Brown);
    boxes::DrawBox(InputBox, boxColour, boxes::DoubleLine, boxColour, colours::LightGrey);
    boxes::CenterText(InputBox.x1, InputBox.x2, 2, prompt);
    screen::MoveCursor(24, 4);
    const std::optional<std::u32string> name = ReadFileName(savedAttribute);
    if (!name) continue;
    if (FileExists(*name)) return *name;
    AskForNewNameOrExit(*name, MissingText, savedAttribute);
  }
}

std::u32string AskOutputFile(std::u32string_view prompt, std::uint8_t savedAttribute,
                             textio::TextFile& output) {
  for (;;) {
    boxes::ClearScreen(colours::Blue);
    boxes::DrawBox(OutputBox, colours::Magenta, boxes::DoubleLine, colours::Magenta,
                   colours::LightGrey);
    // Between columns 10 and 70, not the box's edges: where the prompt has always stood.
    boxes::CenterText(10, 70, 2, prompt);
    textio::WriteLineEnd(textio::Console);
    screen::PutText(U"                    ");
    const std::optional<std::u32string> name = ReadFileName(savedAttribute);
    // An empty name would send the data to the screen, where it is lost.
    if (name && !name->empty() && TakesOutputName(*name, savedAttribute, output)) return *name;
  }
}

std::u32string CreateOutputFile(std::u32string_view prompt, std::uint8_t savedAttribute,
                                textio::TextFile& output) {
  for (;;) {
    // A companion that has appeared since the dialog is warned of as the file is.
    const std::optional<std::u32string> companion =
        output.eraseAgreed ? std::nullopt : ExistingCompanion(output.name, output);
    switch (companion ? textio::Creation::AlreadyExists : textio::CreateForWriting(output)) {
      case textio::Creation::Ok:
        return output.name;
      case textio::Creation::AlreadyExists:
        if (AgreedToErase(companion.value_or(output.name), output.name, savedAttribute, output)) {
          output.eraseAgreed = true;
          continue;
        }
        break;
      case textio::Creation::CannotLock:
        AskForNewNameOrExit(output.name, CannotLockText, savedAttribute);
        break;
      case textio::Creation::Impossible:
        AskForNewNameOrExit(output.name, CannotText, savedAttribute);
        break;
      default:  // in use: any other failure (Failed) has ended the program
        AskForNewNameOrExit(output.name, InUseText, savedAttribute);
    }
    AskOutputFile(prompt, savedAttribute, output);
  }
}

}  // namespace dialogs
