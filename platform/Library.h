#pragma once
// Dynamic libraries (LoadLibraryExA/GetProcAddress on Windows, dlopen(RTLD_NOW|RTLD_LOCAL)/
// dlsym on POSIX). A bare name is searched for where libraries of the system belong: on
// Windows beside the executable and in the system folder only, never in the current folder
// (a file dialog moves it to wherever the user browsed); on POSIX the system's search,
// which has no current folder on it. A name with a folder in it is that file.

// <windows.h> makes LoadLibrary a macro for LoadLibraryA; our function keeps its own name in
// every file, whichever headers came first.
#if defined(_WIN32) && defined(LoadLibrary)
#undef LoadLibrary
#endif

#include <string>

namespace platform {

using LibraryHandle = void*;

// Once, at process start, before anything loads a library: from then on the process's own
// loads (and those of libraries' dependencies) search only beside the executable and in the
// system folder. Windows: SetDefaultDllDirectories; elsewhere nothing to do.
void RestrictLibrarySearch();

// Null when the library cannot be loaded. Loading a library already in the process
// raises its load count and gives the same handle. Libraries are never unloaded.
LibraryHandle LoadLibrary(const char* name);
// Null when the library has no such symbol.
void* FindSymbol(LibraryHandle library, const char* name);

// The loader's own text for the calling thread's last LoadLibrary that failed.
std::string LastLibraryError();
// The file the system loaded for a handle; "" when it does not say.
std::string LibraryFile(LibraryHandle library);
// Where a bare name is looked for, for a user: "/usr/lib ..." or "C:\tool and C:\windows\system32".
std::string LibrarySearchPlaces();
// True when name holds a folder separator, so that it names one file and is not searched for.
bool NamesAFile(const char* name);

}  // namespace platform
