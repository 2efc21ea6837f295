#include "app/settings.h"

#include <gtest/gtest.h>
#include <sys/resource.h>
#include <sys/stat.h>

#include <csignal>
#include <fstream>
#include <set>
#include <thread>

#include "core/file_io.h"
#include "core/worker_pool.h"
#include "unit/temp_dir.h"

namespace murmelo::app {
namespace {

using testing_support::TempDir;

std::string slurp(const std::filesystem::path& path) {
    auto content = file_io::read_file(path);
    return content ? *content : "<unreadable: " + content.error() + ">";
}

void put(const std::filesystem::path& path, const std::string& bytes) {
    std::filesystem::create_directories(path.parent_path());
    std::ofstream(path, std::ios::binary) << bytes;
}

TEST(SettingsFormat, TrustedFileReadsOnlyWellFormedLists) {
    struct Case {
        const char* text;
        std::optional<std::vector<Trusted>> expected;
    };
    const Case cases[] = {
        {R"([{"id":"a","name":"b"}])", std::vector<Trusted>{{"a", "b"}}},
        {" \n[{\"name\":\"b\",\"id\":\"a\",\"extra\":1}]\t", std::vector<Trusted>{{"a", "b"}}},
        {"[]", std::vector<Trusted>{}},
        {R"([{"id":"a"}])", std::nullopt},
        {R"([{"id":"a","name":3}])", std::nullopt},
        {R"([{"id":"a","name":"b","name":"c"}])", std::nullopt},
        {R"([{"id":"a","name":"b"},])", std::nullopt},
        {"\xEF\xBB\xBF[]", std::nullopt},
        {R"([{"id":"a","name":"b"}] x)", std::nullopt},
        {"[{\"id\":\"a\",\"name\":\"\xC3\x28\"}]", std::nullopt},
        {R"({"id":"a","name":"b"})", std::nullopt},
        {"", std::nullopt},
    };
    for (const auto& c : cases) EXPECT_EQ(parse_trusted(c.text), c.expected) << c.text;
}

TEST(SettingsFormat, SessionFileReadsMissingEndAsOpen) {
    struct Case {
        const char* text;
        std::optional<std::vector<RemoteSession>> expected;
    };
    const Case cases[] = {
        {R"([{"name":"b","start":1,"end":null}])",
         std::vector<RemoteSession>{{"b", 1, std::nullopt}}},
        {R"([{"name":"b","start":1}])", std::vector<RemoteSession>{{"b", 1, std::nullopt}}},
        {R"([{"end":9,"start":18446744073709551615,"name":"b"}])",
         std::vector<RemoteSession>{{"b", 18446744073709551615ULL, 9}}},
        {R"([{"name":"b","start":-1}])", std::nullopt},
        {R"([{"name":"b","start":1.5}])", std::nullopt},
        {R"([{"name":"b","start":1,"end":"2"}])", std::nullopt},
        {R"([{"name":"b"}])", std::nullopt},
        {R"([{"name":"b","start":1},])", std::nullopt},
    };
    for (const auto& c : cases) EXPECT_EQ(parse_sessions(c.text), c.expected) << c.text;
}

TEST(SettingsFormat, WritesCompactFieldOrderAndRawUtf8) {
    EXPECT_EQ(serialize_trusted({{"a", "b"}}), R"([{"id":"a","name":"b"}])");
    EXPECT_EQ(serialize_trusted({}), "[]");
    EXPECT_EQ(serialize_trusted({{"x\"y", "Zo\xC3\xAB\n"}, {"2", "b"}}),
              "[{\"id\":\"x\\\"y\",\"name\":\"Zo\xC3\xAB\\n\"},{\"id\":\"2\",\"name\":\"b\"}]");
    EXPECT_EQ(serialize_sessions({{"b", 1, std::nullopt}, {"c", 2, 3}}),
              R"([{"name":"b","start":1,"end":null},{"name":"c","start":2,"end":3}])");
    // Text that cannot be written as JSON falls back to an empty list rather than a broken file.
    EXPECT_EQ(serialize_trusted({{"\xFF", "b"}}), "[]");
}

TEST(SettingsFormat, MonitorIndexParsing) {
    struct Case {
        const char* text;
        std::uint64_t expected;
    };
    const Case cases[] = {
        {" 2\n", 2},
        {"+2", 2},
        {"\xC2\xA0"
         "7\xE3\x80\x80",
         7},
        {"-1", 0},
        {"2a", 0},
        {"", 0},
        {"++2", 0},
        {"+", 0},
        {"18446744073709551615", 18446744073709551615ULL},
        {"18446744073709551616", 0},
        {"\xFF"
         "2",
         0},
        {"0x2", 0},
        {"2 3", 0},
    };
    for (const auto& c : cases) EXPECT_EQ(parse_monitor_index(c.text), c.expected) << c.text;
}

TEST(SettingsStore, MissingDirectoryGivesDefaultsAndFirstWriteCreatesIt) {
    TempDir temp;
    SettingsStore store(temp.path() / "nested" / "app.murmelo.helper");
    EXPECT_TRUE(store.load_trusted().empty());
    EXPECT_TRUE(store.load_sessions().empty());
    EXPECT_FALSE(store.flag_is_set(settings_file::unattended));
    EXPECT_EQ(store.read_default_monitor(), 0U);

    store.save_trusted({{"a", "b"}});
    EXPECT_EQ(slurp(temp.path() / "nested" / "app.murmelo.helper" / "trusted.json"),
              R"([{"id":"a","name":"b"}])");
    EXPECT_EQ(store.load_trusted(), (std::vector<Trusted>{{"a", "b"}}));
}

TEST(SettingsStore, WithoutDirectoryEverythingIsDefaultAndNothingIsWritten) {
    SettingsStore store(std::nullopt);
    EXPECT_FALSE(store.settings_path("trusted.json"));
    EXPECT_TRUE(store.load_trusted().empty());
    store.set_flag(settings_file::unattended, true);
    EXPECT_FALSE(store.flag_is_set(settings_file::unattended));
    EXPECT_FALSE(store.write("remote-pw", "x").has_value());
}

TEST(SettingsStore, FlagsExistWhateverTheirContent) {
    TempDir temp;
    SettingsStore store(temp.path());
    put(temp.path() / "unattended", "");
    EXPECT_TRUE(store.flag_is_set(settings_file::unattended));
    store.set_flag(settings_file::unattended, false);
    EXPECT_FALSE(std::filesystem::exists(temp.path() / "unattended"));
    store.set_flag(settings_file::close_to_tray, true);
    EXPECT_EQ(slurp(temp.path() / "close-to-tray"), "1");
    store.set_flag(settings_file::close_to_tray, false);  // deleting twice is harmless
    store.set_flag(settings_file::close_to_tray, false);
    EXPECT_FALSE(store.flag_is_set(settings_file::close_to_tray));
}

TEST(SettingsStore, CorruptListIsReplacedWhole) {
    TempDir temp;
    SettingsStore store(temp.path());
    put(temp.path() / "remote-sessions.json", "[{\"name\":\"b\",\"start\":1},]");
    auto log = store.load_sessions();
    EXPECT_TRUE(log.empty());
    log.push_back({"c", 5, std::nullopt});
    store.save_sessions(log);
    EXPECT_EQ(slurp(temp.path() / "remote-sessions.json"),
              R"([{"name":"c","start":5,"end":null}])");
}

TEST(SettingsStore, WritesReplaceFilesAtomicallyAndPrivately) {
    TempDir temp;
    SettingsStore store(temp.path());
    store.save_trusted({{"a", "b"}});
    store.save_trusted({{"c", "d"}});
    EXPECT_EQ(store.load_trusted(), (std::vector<Trusted>{{"c", "d"}}));
    // Only the target is left: no temporary files beside it.
    std::vector<std::string> names;
    for (const auto& entry : std::filesystem::directory_iterator(temp.path()))
        names.push_back(entry.path().filename().string());
    EXPECT_EQ(names, std::vector<std::string>{"trusted.json"});
    struct stat info {};
    ASSERT_EQ(::stat((temp.path() / "trusted.json").c_str(), &info), 0);
    EXPECT_EQ(info.st_mode & 0777, 0600U);
}

TEST(SettingsStore, FailedWriteKeepsTheOldContent) {
    TempDir temp;
    SettingsStore store(temp.path());
    store.save_trusted({{"a", "b"}});
    // A file-size limit makes the write fail even for root.
    auto old_handler = std::signal(SIGXFSZ, SIG_IGN);
    rlimit old_limit{};
    ::getrlimit(RLIMIT_FSIZE, &old_limit);
    rlimit tiny = old_limit;
    tiny.rlim_cur = 4;
    ::setrlimit(RLIMIT_FSIZE, &tiny);
    auto written = store.write(settings_file::trusted, R"([{"id":"c","name":"a longer list"}])");
    ::setrlimit(RLIMIT_FSIZE, &old_limit);
    std::signal(SIGXFSZ, old_handler);

    ASSERT_FALSE(written.has_value());
    EXPECT_NE(written.error().find("os error"), std::string::npos) << written.error();
    EXPECT_EQ(store.load_trusted(), (std::vector<Trusted>{{"a", "b"}}));
    EXPECT_EQ(std::distance(std::filesystem::directory_iterator(temp.path()), {}), 1);
}

// Changes come from many threads and are made by the store's one owner thread, as in the program.
TEST(SettingsStore, ConcurrentUpdatesLoseNoEntry) {
    TempDir temp;
    SettingsStore store(temp.path());
    constexpr int threads = 4;
    constexpr int per_thread = 50;
    {
        WorkerPool owner(1, "settings");
        std::vector<std::thread> workers;
        for (int t = 0; t < threads; ++t) {
            workers.emplace_back([&store, &owner, t] {
                for (int i = 0; i < per_thread; ++i) {
                    const std::string id = std::to_string(t) + "-" + std::to_string(i);
                    EXPECT_TRUE(owner.post([&store, id] {
                        store.update_trusted([&](std::vector<Trusted>& list) { list.push_back({id, "n"}); });
                        store.update_sessions(
                            [&](std::vector<RemoteSession>& log) { log.push_back({id, 1, std::nullopt}); });
                    }));
                }
            });
        }
        for (auto& worker : workers) worker.join();
    }  // the owner finishes what was posted

    std::set<std::string> trusted_ids, session_names;
    for (const auto& entry : store.load_trusted()) trusted_ids.insert(entry.id);
    for (const auto& entry : store.load_sessions()) session_names.insert(entry.name);
    EXPECT_EQ(trusted_ids.size(), static_cast<std::size_t>(threads * per_thread));
    EXPECT_EQ(session_names, trusted_ids);
    EXPECT_EQ(store.load_trusted().size(), static_cast<std::size_t>(threads * per_thread));
}

TEST(SettingsStore, UpdateStartsFromTheFileAndWritesEvenWithoutAChange) {
    TempDir temp;
    SettingsStore store(temp.path());
    put(temp.path() / "trusted.json", R"([{"id":"a","name":"b","extra":1}])");
    std::vector<Trusted> seen;
    store.update_trusted([&](std::vector<Trusted>& list) { seen = list; });
    EXPECT_EQ(seen, (std::vector<Trusted>{{"a", "b"}}));
    EXPECT_EQ(slurp(temp.path() / "trusted.json"), R"([{"id":"a","name":"b"}])");

    put(temp.path() / "remote-sessions.json", "not json");
    store.update_sessions([](std::vector<RemoteSession>& log) { EXPECT_TRUE(log.empty()); });
    EXPECT_EQ(slurp(temp.path() / "remote-sessions.json"), "[]");
}

}  // namespace
}  // namespace murmelo::app
