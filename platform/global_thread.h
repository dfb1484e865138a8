#pragma once
// A worker thread held in a global variable. A bare std::thread still joinable when the program
// ends calls std::terminate from its destructor: the process aborts after everything went well (a
// test that started a worker and never stopped it, an exit that missed the shutdown path). This
// one runs its owner's stop function instead, the same one the shutdown path calls, which asks the
// worker to end and joins it. Define it after the globals that stop function uses, so that they
// outlive it.
#include <string>
#include <thread>
#include <utility>
#include <vector>

class GlobalThread {
 public:
  // stop: the owner's function that ends the worker and joins it; name: for the test runs' check.
  GlobalThread(const char* name, void (*stop)()) : name_(name), stop_(stop), next_(first_) {
    first_ = this;  // globals are made before main, on one thread
  }
  ~GlobalThread() {
    if (thread_.joinable() && stop_) stop_();
    if (thread_.joinable()) thread_.join();
    for (GlobalThread** link = &first_; *link; link = &(*link)->next_) {
      if (*link == this) {
        *link = next_;
        break;
      }
    }
  }
  GlobalThread(const GlobalThread&) = delete;
  GlobalThread& operator=(const GlobalThread&) = delete;

  // Runs f on a new thread; the last one must have been joined. Throws std::system_error as
  // std::thread does.
  template <class F, class... Args>
  void Start(F&& f, Args&&... args) {
    thread_ = std::thread(std::forward<F>(f), std::forward<Args>(args)...);
  }
  bool joinable() const { return thread_.joinable(); }
  void join() { thread_.join(); }
  std::thread::id get_id() const { return thread_.get_id(); }

 private:
  friend std::vector<std::string> UnjoinedGlobalThreads();
  const char* name_;
  void (*stop_)();
  std::thread thread_;
  GlobalThread* next_ = nullptr;
  // Every GlobalThread of the program, for the check; constant-initialised, so found whatever the
  // order of static construction.
  static inline constinit GlobalThread* first_ = nullptr;
};

// The names of the global threads started and not joined yet. A test run ends with none.
inline std::vector<std::string> UnjoinedGlobalThreads() {
  std::vector<std::string> names;
  for (const GlobalThread* thread = GlobalThread::first_; thread; thread = thread->next_)
    if (thread->joinable()) names.emplace_back(thread->name_);
  return names;
}
