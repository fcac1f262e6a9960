// Arguments on Windows: the C runtime's wide arguments (parsed exactly as the narrow ones
// are), checked against the ANSI code page.
#include <windows.h>

#include <string>

#include "platform/Arguments.h"

namespace {

struct StartupInfo {
  int newMode;
};

}  // namespace

// msvcrt's wide counterpart of the arguments main receives.
extern "C" int __cdecl __wgetmainargs(int* argc, wchar_t*** argv, wchar_t*** env, int expandWildcards,
                                      StartupInfo* startup);

namespace platform {

namespace {

// The text in the ANSI code page; false when a character has no exact counterpart there
// (the system would put '?' or a look-alike in its place).
bool InCodePage(const std::wstring& text, std::string& narrow) {
  if (::GetACP() == CP_UTF8) {
    const int size = ::WideCharToMultiByte(CP_UTF8, 0, text.c_str(), -1, nullptr, 0, nullptr, nullptr);
    if (size <= 0) return false;
    narrow.assign(static_cast<std::size_t>(size), '\0');
    ::WideCharToMultiByte(CP_UTF8, 0, text.c_str(), -1, &narrow[0], size, nullptr, nullptr);
    narrow.resize(static_cast<std::size_t>(size) - 1);
    return true;
  }
  BOOL defaulted = FALSE;
  const int size =
      ::WideCharToMultiByte(CP_ACP, WC_NO_BEST_FIT_CHARS, text.c_str(), -1, nullptr, 0, nullptr, &defaulted);
  if (size <= 0 || defaulted) return false;
  narrow.assign(static_cast<std::size_t>(size), '\0');
  ::WideCharToMultiByte(CP_ACP, WC_NO_BEST_FIT_CHARS, text.c_str(), -1, &narrow[0], size, nullptr,
                        &defaulted);
  narrow.resize(static_cast<std::size_t>(size) - 1);
  return !defaulted;
}

// The system's short name of an existing path; "" when it has none.
std::wstring ShortName(const std::wstring& path) {
  const DWORD size = ::GetShortPathNameW(path.c_str(), nullptr, 0);
  if (size == 0) return {};
  std::wstring shortPath(size, L'\0');
  const DWORD length = ::GetShortPathNameW(path.c_str(), &shortPath[0], size);
  if (length == 0 || length >= size) return {};
  shortPath.resize(length);
  return shortPath;
}

// A name for path that the code page holds: its short name, or, for a file that is not
// there yet, its folder's short name and its own name.
bool HeldName(const std::wstring& path, std::string& narrow) {
  const std::wstring whole = ShortName(path);
  if (!whole.empty() && InCodePage(whole, narrow)) return true;
  const std::size_t separator = path.find_last_of(L"\\/");
  if (separator == std::wstring::npos || separator == 0) return false;
  const std::wstring folder = ShortName(path.substr(0, separator));
  return !folder.empty() && InCodePage(folder + path.substr(separator), narrow);
}

std::string Utf8(const wchar_t* text) {
  const int size = ::WideCharToMultiByte(CP_UTF8, 0, text, -1, nullptr, 0, nullptr, nullptr);
  if (size <= 0) return {};
  std::string utf8(static_cast<std::size_t>(size), '\0');
  ::WideCharToMultiByte(CP_UTF8, 0, text, -1, &utf8[0], size, nullptr, nullptr);
  utf8.resize(static_cast<std::size_t>(size) - 1);
  return utf8;
}

// The last ReadProgramArguments', for ArgumentAsGiven.
ProgramArguments remembered;

}  // namespace

std::string ArgumentAsGiven(const std::string& value) {
  for (std::size_t i = 1; i < remembered.values.size() && i < remembered.given.size(); ++i)
    if (remembered.values[i] == value) return remembered.given[i];
  return value;
}

ProgramArguments ReadProgramArguments(int argc, char** argv) {
  ProgramArguments arguments;
  arguments.values.assign(argv, argv + argc);
  arguments.given = arguments.values;
  int count = 0;
  wchar_t** wide = nullptr;
  wchar_t** environment = nullptr;
  StartupInfo startup{0};
  if (__wgetmainargs(&count, &wide, &environment, 0, &startup) != 0 || wide == nullptr || count != argc)
    return arguments;
  for (int i = 1; i < argc; ++i) {
    const std::string utf8 = Utf8(wide[i]);
    if (!utf8.empty()) arguments.given[static_cast<std::size_t>(i)] = utf8;
    std::string narrow;
    if (InCodePage(wide[i], narrow)) continue;
    if (HeldName(wide[i], narrow))
      arguments.values[static_cast<std::size_t>(i)] = narrow;
    else
      arguments.unheld.push_back(i);
  }
  remembered = arguments;
  return arguments;
}

unsigned AnsiCodePage() {
  return ::GetACP();
}

}  // namespace platform
