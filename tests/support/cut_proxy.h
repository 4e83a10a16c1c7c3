// A TCP proxy between a client and PostgreSQL that cuts the connection at a
// chosen round trip: either before the round trip's statements leave (the
// server sees nothing of them) or right after they reached the server (it
// runs them, but the answer never comes back). Every connection after the
// cut passes untouched. Plain connections only; runs on its own thread.
#pragma once

#include <memory>
#include <string>

namespace test_support {

class CutProxy {
public:
    enum class Cut { BeforeSending, AfterSending };

    CutProxy(std::string target_host, unsigned short target_port);
    ~CutProxy();
    CutProxy(const CutProxy&) = delete;
    CutProxy& operator=(const CutProxy&) = delete;

    // The loopback port it listens on.
    unsigned short port() const;

    // Cuts the n-th round trip (1-based; a Sync or a simple Query) sent from
    // now on, over all connections.
    void arm(int n, Cut how);

    // Round trips sent since the last arm().
    int round_trips() const;
    bool has_cut() const;

    struct Impl;

private:
    std::shared_ptr<Impl> impl_;
};

}  // namespace test_support
