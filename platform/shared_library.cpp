// dlopen on Linux; a Windows build would use LoadLibrary and GetProcAddress here alone.
#include "platform/shared_library.h"

#include <string>

#include <dlfcn.h>

#include "platform/text.h"

void* OpenSharedLibrary(const char* soname, std::wstring* error) {
  // RTLD_NOW resolves every symbol at load, so an unresolved one fails here; RTLD_LOCAL keeps this
  // library's symbols from other libraries.
  void* library = dlopen(soname, RTLD_NOW | RTLD_LOCAL);
  if (!library) {
    const char* why = dlerror();
    *error = Utf8ToWide(std::string(soname) + " could not be loaded" + (why ? std::string(": ") + why : ""));
  }
  return library;
}

// Sets *error only when the name is not found.
void* SharedLibraryFunction(void* library, const char* soname, const char* name, std::wstring* error) {
  void* function = dlsym(library, name);
  if (!function) *error = Utf8ToWide(std::string(soname) + " has no function " + name);
  return function;
}
