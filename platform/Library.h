#pragma once
// Dynamic libraries, loaded by name through the system's ordinary search
// (LoadLibraryA/GetProcAddress on Windows, dlopen(RTLD_NOW|RTLD_LOCAL)/dlsym on POSIX).

// <windows.h> makes LoadLibrary a macro for LoadLibraryA; our function keeps its own name in
// every file, whichever headers came first.
#if defined(_WIN32) && defined(LoadLibrary)
#undef LoadLibrary
#endif

namespace platform {

using LibraryHandle = void*;

// Null when the library cannot be loaded. Loading a library already in the process
// raises its load count and gives the same handle. Libraries are never unloaded.
LibraryHandle LoadLibrary(const char* name);
// Null when the library has no such symbol.
void* FindSymbol(LibraryHandle library, const char* name);

}  // namespace platform
