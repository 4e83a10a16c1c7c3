// Process entry and start-up: configuration, database, schema and migrations,
// live channel, race context, routes, then serving on [::]:3000.
#include "platform/common/asio.h"  // before any Asio header

#include <boost/asio/co_spawn.hpp>
#include <boost/asio/detached.hpp>
#include <boost/asio/redirect_error.hpp>
#include <boost/asio/signal_set.hpp>
#include <boost/asio/use_awaitable.hpp>

#include <algorithm>
#include <csignal>
#include <cstdlib>
#include <exception>
#include <memory>
#include <source_location>
#include <string_view>
#include <thread>
#include <vector>

#include <fmt/format.h>
#include <malloc.h>
#include <signal.h>

#include "src/api/data_interface/intake_queue.h"
#include "src/api/mod.h"
#include "src/app_state.h"
#include "src/database.h"
#include "db/src/migration/migrator.h"
#include "platform/common/diagnostics.h"
#include "platform/common/runtime.h"
#include "platform/dotenv/dotenv.h"
#include "platform/http/http.h"
#include "platform/socketio/socketio.h"
#include "src/race_context.h"
#include "db/src/schema/sync.h"
#include "src/socketio/socket_interface.h"

namespace asio = boost::asio;

namespace tolvane_backend {
namespace {

constexpr std::string_view kListenAddress = "::";
constexpr std::uint16_t kListenPort = 3000;

// A fatal start-up error: one report on standard error, then exit status 101.
// There is no orderly shutdown; the worker threads end with the process.
[[noreturn]] void fatal(std::string_view message, std::source_location where = std::source_location::current()) {
    platform::diagnostics::error_line(fmt::format("Fatal error at src/main.cpp:{}: {}", where.line(), message));
    std::_Exit(101);
}

// SIGINT and SIGTERM, less any the process was started with ignored: that one
// stays ignored, as whoever started it meant. scripts/run.sh runs the server as
// a background job, which starts with SIGINT ignored so that the terminal's
// Ctrl-C does not reach it, and passes Ctrl-C on as SIGTERM itself.
std::vector<int> stop_signals() {
    std::vector<int> stops;
    for (const int sig : {SIGINT, SIGTERM}) {
        struct sigaction old {};
        if (::sigaction(sig, nullptr, &old) == 0 && old.sa_handler == SIG_IGN) continue;
        stops.push_back(sig);
    }
    return stops;
}

// Ctrl-C and SIGTERM (those in `stops`, from stop_signals) end the process at
// once, with the status they always gave; race messages answered but not yet
// stored are lost with it, and one line says which first.
asio::awaitable<void> end_on_stop(AppState state, std::vector<int> stops) {
    asio::signal_set signals(co_await asio::this_coro::executor);
    for (const int sig : stops) signals.add(sig);
    boost::system::error_code ec;
    const int stop = co_await signals.async_wait(asio::redirect_error(asio::use_awaitable, ec));
    if (ec) co_return;
    if (auto lost = state.intake->lost_on_stop()) {
        platform::diagnostics::error_line("[ERROR] " + *lost);
    }
    signals.clear(ec);
    std::signal(stop, SIG_DFL);
    std::raise(stop);
}

asio::awaitable<void> start_up(platform::Runtime& runtime) {
    auto ex = runtime.executor(0);
    auto pool = co_await database(ex);
    if (!pool) fatal(pool.error().message);
    auto db = std::move(*pool);

    // 1. Schema from the registered entities; 2. pending migrations.
    {
        auto synced = co_await tolvane_db::sync_schema(*db, "tolvane_db::*");
        if (!synced) fatal(synced.error().message);
    }
    if (auto migrated = co_await tolvane_db::migration::Migrator::up(*db); migrated) {
        platform::diagnostics::output_line("Database migration successful");
    } else {
        platform::diagnostics::error_line("Error during database migration: " + migrated.error().message);
    }

    // 3. The live channel, mounted on the router's fallback below.
    auto channel = platform::socketio::create(runtime.executors());

    // 4-6. Latest track, latest event (or the placeholder), its latest state.
    auto context = co_await load_race_context(*db);
    if (!context) fatal(context.error().message);

    // 7. Shared state and router, the API document with its viewer beside the
    // routes; the live channel takes what no route claims.
    const auto track_id = context->current_event.track_id;
    AppState state(track_id, std::move(context->current_event), std::move(context->event_state), db,
                   socketio::SocketInterface{channel.io});
    // Both stop signals ignored: no stop handler at all.
    if (auto stops = stop_signals(); !stops.empty()) {
        asio::co_spawn(ex, end_on_stop(state, std::move(stops)), asio::detached);
    }
    auto routing = api::http_router(state);
    auto router = std::make_shared<platform::http::Router>(std::move(routing.router));
    api::mount_documentation(*router, std::move(routing.document));
    router->add_fallback(channel.fallback);

    // 8. Serve.
    const auto address = fmt::format("[{}]:{}", kListenAddress, kListenPort);
    platform::diagnostics::output_line("Listening on " + address);
    auto server = platform::http::Server::bind(ex, kListenAddress, kListenPort);
    // The operator needs to know which address is taken or unavailable.
    if (!server) fatal(fmt::format("Cannot listen on {}: {}", address, server.error()));
    // Each connection lives on one event loop, taken in turn.
    platform::http::Server::ExecutorSource spread = [&runtime] { return runtime.next_executor(); };
    co_await (*server)->serve(std::move(router), std::move(spread));
}

}  // namespace
}  // namespace tolvane_backend

int main() {
    // A read of many rows (a driver's statistics read every lap of the
    // driver's seasons) allocates tens of megabytes and frees them again.
    // By default glibc hands such memory back to the kernel at once and the
    // next request faults it in page by page, which costs more than reading
    // the rows: freed memory up to 32 MiB stays with the process, and blocks
    // below that size come from the heap rather than from fresh mappings.
    mallopt(M_TRIM_THRESHOLD, 32 << 20);
    mallopt(M_MMAP_THRESHOLD, 32 << 20);
    const unsigned threads = std::max(1u, std::thread::hardware_concurrency());
    std::unique_ptr<platform::Runtime> runtime;
    try {
        runtime = std::make_unique<platform::Runtime>(threads);
    } catch (const std::exception& e) {
        tolvane_backend::fatal(fmt::format("Failed building the Runtime: {}", e.what()));
    }
    platform::dotenv::load();
    // Every connection holds a descriptor: take all the system allows.
    if (auto limit = platform::http::raise_open_file_limit(); !limit) {
        platform::diagnostics::error_line("[WARNING] Cannot raise the open-file limit: " + limit.error());
    }

    asio::co_spawn(runtime->executor(0), tolvane_backend::start_up(*runtime), [](std::exception_ptr e) {
        if (!e) return;
        try {
            std::rethrow_exception(e);
        } catch (const std::exception& ex) {
            tolvane_backend::fatal(ex.what());
        }
    });

    runtime->run();
    return 0;
}
