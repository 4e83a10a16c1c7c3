#include "src/database.h"
#include "platform/common/diagnostics.h"
#include "platform/common/percent_encode.h"
#include "platform/common/utf8.h"

#include <cstdlib>

#include <fmt/format.h>

namespace tolvane_backend {
namespace {

constexpr std::string_view kPasswordMask = "********";


std::optional<std::string> env_text(const char* name) {
    const char* v = std::getenv(name);
    if (v == nullptr || !platform::utf8::valid(v)) return std::nullopt;
    return std::string(v);
}

std::string url_host(std::string_view host) {
    if (!host.empty() && host.front() == '/') return platform::percent_encode(host);  // socket directory
    if (host.find(':') != std::string_view::npos && host.front() != '[') return fmt::format("[{}]", host);
    return std::string(host);
}

std::string build_url(const DatabaseSettings& s, std::string_view password_part) {
    std::string url = fmt::format("postgres://{}:{}@{}:{}", platform::percent_encode(s.user), password_part, url_host(s.host),
                                  s.port);
    if (s.database) url += "/" + platform::percent_encode(*s.database);
    return url;
}

}  // namespace

DatabaseSettings DatabaseSettings::from_environment() {
    DatabaseSettings s;
    if (auto v = env_text("PGHOST")) s.host = *v;
    if (auto v = env_text("PGUSER")) s.user = *v;
    if (auto v = env_text("PGPASSWORD")) s.password = *v;
    if (auto v = env_text("PGPORT")) s.port = *v;
    s.database = env_text("PGDATABASE");
    return s;
}

std::string database_url(const DatabaseSettings& settings) {
    return build_url(settings, platform::percent_encode(settings.password));
}

std::string masked_database_url(const DatabaseSettings& settings) { return build_url(settings, kPasswordMask); }

boost::asio::awaitable<platform::pg::Result<platform::pg::PoolHandle>> database(boost::asio::any_io_executor ex) {
    const auto settings = DatabaseSettings::from_environment();
    platform::diagnostics::output_line("Database connection string: " + masked_database_url(settings));
    co_return co_await platform::pg::Pool::open(ex, database_url(settings));
}

}  // namespace tolvane_backend
