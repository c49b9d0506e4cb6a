// Open connections per client address, for --max-per-address: the acceptor counts a connection
// when it admits it, and the loop that closes it gives the count back, so the two may be on
// different threads.
#ifndef QUORVEL_HOST_ADDRESS_COUNTS_H
#define QUORVEL_HOST_ADDRESS_COUNTS_H

#include <mutex>
#include <string>
#include <unordered_map>

class AddressCounts {
  public:
    // limit 0: no limit, and nothing is counted.
    explicit AddressCounts(int limit) : limit_(limit) {}
    AddressCounts(const AddressCounts &) = delete;
    AddressCounts &operator=(const AddressCounts &) = delete;

    bool limited() const { return limit_ > 0; }
    // key: the client's address without the port, as the acceptor makes it.
    // Counts one more connection from the address; false, counting nothing, when it already has
    // the limit.
    bool TryAdd(const std::string &key) {
        if (!limited()) return true;
        std::lock_guard<std::mutex> hold(lock_);
        int &count = counts_[key];
        if (count >= limit_) return false;
        ++count;
        return true;
    }

    void Remove(const std::string &key) {
        if (!limited()) return;
        std::lock_guard<std::mutex> hold(lock_);
        const auto it = counts_.find(key);
        if (it != counts_.end() && --it->second <= 0) counts_.erase(it);
    }

  private:
    const int limit_;
    std::mutex lock_;
    std::unordered_map<std::string, int> counts_;  // under lock_; addresses with none are erased
};

#endif  // QUORVEL_HOST_ADDRESS_COUNTS_H
