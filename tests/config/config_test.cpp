#include <gtest/gtest.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>

#include <unistd.h>

#include "src/database.h"
#include "platform/dotenv/dotenv.h"

namespace fs = std::filesystem;

namespace {

class ScratchDir {
public:
    ScratchDir() {
        path_ = fs::temp_directory_path() / ("dotenv-" + std::to_string(::getpid()) + "-" + std::to_string(counter_++));
        fs::create_directories(path_ / "a" / "b");
    }
    ~ScratchDir() { fs::remove_all(path_); }
    const fs::path& path() const { return path_; }
    void write(const fs::path& rel, const std::string& text) const { std::ofstream(path_ / rel) << text; }

private:
    static inline int counter_ = 0;
    fs::path path_;
};

}  // namespace

TEST(Dotenv, FoundInParentAndRealEnvironmentWins) {
    ScratchDir dir;
    dir.write(".env", "# settings\nDOTENV_T_A=from_file\nexport DOTENV_T_B = \"two words\" # note\nDOTENV_T_C='x=y'\n");
    ::setenv("DOTENV_T_A", "from_env", 1);
    ::unsetenv("DOTENV_T_B");
    ::unsetenv("DOTENV_T_C");

    const auto loaded = platform::dotenv::load(".env", dir.path() / "a" / "b");
    ASSERT_TRUE(loaded);
    EXPECT_EQ(*loaded, dir.path() / ".env");
    EXPECT_STREQ(std::getenv("DOTENV_T_A"), "from_env");
    EXPECT_STREQ(std::getenv("DOTENV_T_B"), "two words");
    EXPECT_STREQ(std::getenv("DOTENV_T_C"), "x=y");
}

TEST(Dotenv, NearestFileIsTheOneLoaded) {
    ScratchDir dir;
    dir.write(".env", "DOTENV_T_NEAR=outer\n");
    dir.write("a/.env", "DOTENV_T_NEAR=inner\n");
    ::unsetenv("DOTENV_T_NEAR");
    platform::dotenv::load(".env", dir.path() / "a" / "b");
    EXPECT_STREQ(std::getenv("DOTENV_T_NEAR"), "inner");
}

TEST(Dotenv, MalformedFileIsIgnoredWholeWithOneWarning) {
    ScratchDir dir;
    dir.write(".env", "DOTENV_T_OK=1\n# PGPASSWORD=secret\n\nPGUSER postgres\n");
    ::unsetenv("DOTENV_T_OK");
    testing::internal::CaptureStderr();
    EXPECT_FALSE(platform::dotenv::load(".env", dir.path()));
    const std::string warning = testing::internal::GetCapturedStderr();
    EXPECT_EQ(std::getenv("DOTENV_T_OK"), nullptr);
    // One line naming the file and the line (blank and comment lines count).
    EXPECT_EQ(warning, "[WARNING] Ignoring " + (dir.path() / ".env").string() +
                           ": line 4: no \"=\" (KEY=VALUE expected)\n");

    // A well-formed file, and a missing one, load without a word.
    dir.write("a/.env", "DOTENV_T_OK=1\n");
    testing::internal::CaptureStderr();
    EXPECT_TRUE(platform::dotenv::load(".env", dir.path() / "a"));
    EXPECT_FALSE(platform::dotenv::load(".env-that-does-not-exist", dir.path()));
    EXPECT_EQ(testing::internal::GetCapturedStderr(), "");
    ::unsetenv("DOTENV_T_OK");
}

TEST(Dotenv, MalformedLineIsNamed) {
    struct Case {
        const char* text;
        std::size_t line;
        const char* reason;
    };
    const Case cases[] = {
        {"A=1\nthis line has no equals sign\n", 2, "no \"=\" (KEY=VALUE expected)"},
        {"=value\n", 1, "no name before \"=\""},
        {"export  = value\n", 1, "no name before \"=\""},
        {"A=1\r\nMY KEY=1\r\n", 2, "a name may hold only letters, digits, _ . -"},
        {"#\nKEY=\"unterminated\n", 2, "no closing \" quote"},
        {"KEY='open\n", 1, "no closing ' quote"},
        {"KEY=\"ends with \\\"\n", 1, "no closing \" quote"},
        {"KEY=\"a\" b\n", 1, "text after the closing quote"},
    };
    for (const auto& c : cases) {
        const auto parsed = platform::dotenv::parse(c.text);
        ASSERT_FALSE(parsed) << c.text;
        EXPECT_EQ(parsed.error().line, c.line) << c.text;
        EXPECT_EQ(parsed.error().reason, c.reason) << c.text;
    }
}

TEST(Dotenv, MissingFileIsNoError) {
    ScratchDir dir;
    EXPECT_FALSE(platform::dotenv::load(".env-that-does-not-exist", dir.path()));
}

TEST(DatabaseUrl, BuiltAndMasked) {
    using tolvane_backend::DatabaseSettings;
    struct Case {
        DatabaseSettings settings;
        std::string url;
        std::string masked;
    };
    const Case cases[] = {
        {{}, "postgres://localhost:@localhost:5432", "postgres://localhost:********@localhost:5432"},
        {{"db.example", "race", "secret", "5433", "tolvane"},
         "postgres://race:secret@db.example:5433/tolvane",
         "postgres://race:********@db.example:5433/tolvane"},
        {{"h", "u", "p", "5432", ""}, "postgres://u:p@h:5432/", "postgres://u:********@h:5432/"},
        // Characters that would break the URL are encoded; the mask never shows them.
        {{"h", "us@r", "p@ss:w/rd x", "5432", "my db"},
         "postgres://us%40r:p%40ss%3Aw%2Frd%20x@h:5432/my%20db",
         "postgres://us%40r:********@h:5432/my%20db"},
        {{"::1", "u", "", "5432", std::nullopt}, "postgres://u:@[::1]:5432", "postgres://u:********@[::1]:5432"},
        {{"/var/run/postgresql", "u", "", "5432", std::nullopt},
         "postgres://u:@%2Fvar%2Frun%2Fpostgresql:5432",
         "postgres://u:********@%2Fvar%2Frun%2Fpostgresql:5432"},
        // The port is taken verbatim; a bad one fails when connecting.
        {{"h", "u", "", "abc", std::nullopt}, "postgres://u:@h:abc", "postgres://u:********@h:abc"},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(tolvane_backend::database_url(c.settings), c.url);
        EXPECT_EQ(tolvane_backend::masked_database_url(c.settings), c.masked);
    }
}

TEST(DatabaseUrl, SettingsFromEnvironment) {
    for (const char* name : {"PGHOST", "PGUSER", "PGPASSWORD", "PGPORT", "PGDATABASE"}) ::unsetenv(name);
    auto defaults = tolvane_backend::DatabaseSettings::from_environment();
    EXPECT_EQ(defaults.host, "localhost");
    EXPECT_EQ(defaults.user, "localhost");
    EXPECT_EQ(defaults.password, "");
    EXPECT_EQ(defaults.port, "5432");
    EXPECT_FALSE(defaults.database);

    ::setenv("PGHOST", "db", 1);
    ::setenv("PGUSER", "\xff\xfe", 1);  // not UTF-8: the default stands
    ::setenv("PGDATABASE", "", 1);
    auto s = tolvane_backend::DatabaseSettings::from_environment();
    EXPECT_EQ(s.host, "db");
    EXPECT_EQ(s.user, "localhost");
    ASSERT_TRUE(s.database);
    EXPECT_EQ(*s.database, "");
    for (const char* name : {"PGHOST", "PGUSER", "PGDATABASE"}) ::unsetenv(name);
}
