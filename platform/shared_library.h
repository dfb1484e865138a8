#pragma once
// Outside libraries the program rarely needs, opened on their first use instead of with every
// start of the program and the tool. Each one keeps an X-macro list of its functions beside its
// own code and a table of them typed with decltype(&function); this is the one place that knows
// how a shared library is opened and its functions looked up. When a library or one of its
// functions is missing, every entry is a stand-in that fails the way the real function fails, so
// callers take their usual error path and never call through a null pointer.
#include <mutex>
#include <string>
#include <type_traits>

// Opens the library by its soname (once per process: the system keeps it open). Null on failure,
// with *error saying which library and why.
void* OpenSharedLibrary(const char* soname, std::wstring* error);
// The address of a function in a library OpenSharedLibrary returned; null when it has none, with
// *error naming both.
void* SharedLibraryFunction(void* library, const char* soname, const char* name, std::wstring* error);

template <typename F>
bool FindSharedFunction(void* library, const char* soname, const char* name, F** entry, std::wstring* error) {
  *entry = reinterpret_cast<F*>(SharedLibraryFunction(library, soname, name, error));
  return *entry != nullptr;
}

// What a stand-in returning a structure (a library's error record) returns: a library whose
// functions return one specialises this beside its table.
template <typename R>
R SharedLibraryFailureValue();

// What a function does when its library did not load: nothing, an empty text, a null pointer,
// kFailure (the library's own "failed" code) or the library's failed structure.
template <auto kFailure, typename R>
R SharedLibraryFailure() {
  if constexpr (std::is_void_v<R>) return;
  else if constexpr (std::is_same_v<R, const char*>) return "";
  else if constexpr (std::is_pointer_v<R>) return nullptr;
  else if constexpr (std::is_class_v<R>) return SharedLibraryFailureValue<R>();
  else {
    static_assert(std::is_integral_v<R> || std::is_enum_v<R>, "a stand-in for this return type is needed");
    return static_cast<R>(kFailure);
  }
}

template <auto kFailure, typename R, typename... A>
R MissingFunction(A...) {
  return SharedLibraryFailure<kFailure, R>();
}

template <auto kFailure, typename R, typename... A>
R MissingVariadicFunction(A..., ...) {
  return SharedLibraryFailure<kFailure, R>();
}

// Deduced from the entry (not named from the function's type, whose attributes a template
// argument would drop with a warning).
template <auto kFailure, typename R, typename... A>
void UseStandIn(R (*&entry)(A...)) {
  entry = &MissingFunction<kFailure, R, A...>;
}

template <auto kFailure, typename R, typename... A>
void UseStandIn(R (*&entry)(A..., ...)) {
  entry = &MissingVariadicFunction<kFailure, R, A...>;
}

template <typename Table>
struct LoadedLibrary {
  Table table{};
  std::wstring error;  // empty when every function was found
};

// Runs load(&table) once (thread-safe), the first time a Table is asked for; when it returns an
// error, standIns(&table) replaces every entry. All or nothing: a half-loaded table would mix real
// objects with stand-ins' failures.
template <typename Table, typename Load, typename StandIns>
const LoadedLibrary<Table>& LoadLibraryOnce(Load load, StandIns standIns) {
  static LoadedLibrary<Table> loaded;
  static std::once_flag once;
  std::call_once(once, [&] {
    loaded.error = load(&loaded.table);
    if (!loaded.error.empty()) standIns(&loaded.table);
  });
  return loaded;
}

// Declares Table, an entry typed decltype(&function) for every function FUNCTIONS (an X-macro of
// names) lists, and Table##Loaded(), which opens soname and finds them all on its first call; when
// one is missing, every entry is a stand-in returning failure (see SharedLibraryFailure) and the
// error names it.
#define VELDMIX_SHARED_LIBRARY(Table, soname, failure, FUNCTIONS) \
  struct Table {                                                  \
    FUNCTIONS(VELDMIX_SHARED_ENTRY)                               \
  };                                                              \
  inline const LoadedLibrary<Table>& Table##Loaded() {            \
    return LoadLibraryOnce<Table>(                                \
        [](Table* table) -> std::wstring {                        \
          const char* const kSoname = soname;                     \
          std::wstring error;                                     \
          void* library = OpenSharedLibrary(kSoname, &error);     \
          if (!library) return error;                             \
          FUNCTIONS(VELDMIX_SHARED_FIND)                          \
          return {};                                              \
        },                                                        \
        [](Table* table) {                                        \
          constexpr auto kFailure = failure;                      \
          FUNCTIONS(VELDMIX_SHARED_STAND_IN)                      \
        });                                                       \
  }
#define VELDMIX_SHARED_ENTRY(name) decltype(&::name) name;
#define VELDMIX_SHARED_FIND(name) \
  if (!FindSharedFunction(library, kSoname, #name, &table->name, &error)) return error;
#define VELDMIX_SHARED_STAND_IN(name) UseStandIn<kFailure>(table->name);
