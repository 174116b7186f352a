// The one permit of a tables session: a call holds it for all its work, and
// callers that wait for it are served in the order they started waiting (a
// ticket each, served one after another). Waiting blocks only the waiting
// thread; callers give up the interpreter lock before they wait.
#pragma once

#include <condition_variable>
#include <cstdint>
#include <mutex>

namespace plovik::ext {

class FifoPermit {
 public:
  // Returns the permit when it goes out of scope, however the scope ends
  // (an exception unwinding through it included).
  class Held {
   public:
    explicit Held(FifoPermit& permit) : permit_(&permit) {}
    Held(Held&& other) noexcept : permit_(other.permit_) { other.permit_ = nullptr; }
    Held& operator=(Held&&) = delete;
    ~Held() {
      if (permit_ != nullptr) permit_->give_back();
    }

   private:
    FifoPermit* permit_;
  };

  // Waits for this caller's turn.
  [[nodiscard]] Held take() {
    std::unique_lock lock(mutex_);
    std::uint64_t ticket = next_ticket_++;
    turn_.wait(lock, [&] { return serving_ == ticket; });
    return Held(*this);
  }

  // How many callers have taken a ticket so far (those served included).
  std::uint64_t tickets_issued() {
    std::lock_guard lock(mutex_);
    return next_ticket_;
  }

 private:
  void give_back() {
    {
      std::lock_guard lock(mutex_);
      ++serving_;
    }
    turn_.notify_all();
  }

  std::mutex mutex_;
  std::condition_variable turn_;
  std::uint64_t next_ticket_ = 0;
  std::uint64_t serving_ = 0;
};

}  // namespace plovik::ext
