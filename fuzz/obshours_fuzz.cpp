// obshours_fuzz.cpp - fuzz target of the hourly reader obshours: an arbitrary tag file and an
// arbitrary data file in the archive part that the chosen year and element name.
#include <cstring>
#include <string>
#include <sys/stat.h>
#include <vector>

#include "fuzzkit.h"
#include "obshours.h"
#include "units.h"

namespace {

constexpr float kSentinel = 1.5e-30f;

}  // namespace

extern "C" int LLVMFuzzerInitialize(int*, char***) {
    fuzzkit::setup();
    // This build reads the archive under "hourly/" in the working folder.
    if (::chdir(fuzzkit::scratch().c_str()) != 0) fuzzkit::broken("chdir");
    ::mkdir("hourly", 0755);
    ::mkdir("hourly/exor", 0755);
    ::mkdir("hourly/y65", 0755);
    return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    fuzzkit::Bytes in{data, size};
    const std::uint8_t how = in.u8();
    const std::uint8_t yearb = in.u8();
    const std::int32_t countb = in.i32();
    char obs[3] = {static_cast<char>(in.u8()), static_cast<char>(in.u8()), static_cast<char>(in.u8())};
    const std::string_view tag = in.until('\0');
    const std::string_view dat = in.rest();

    // Mostly the years and letters of the archive, now and then anything.
    const int year = (how & 1) ? static_cast<int>(static_cast<std::int8_t>(yearb)) : 56 + yearb % 26;
    const char letters[] = {'H', 'Z', 'D', 'X', 'F', 'h', ' ', '\0'};
    const char el = letters[(how >> 1) & 7];
    const int count = (how & 0x10) ? countb : static_cast<int>(static_cast<std::uint32_t>(countb) % 8800);

    // Files of every part the year and letter can name.
    std::string e(1, el);
    for (const char* range : {"5761", "6264", "6669", "7073", "7480"}) {
        std::string datfile = std::string("hourly/exor/exor") + range + e;
        fuzzkit::put_file(datfile, dat);
        fuzzkit::put_file(datfile + "tag", tag);
    }
    fuzzkit::put_file("hourly/y65/1965hv." + e, dat);
    fuzzkit::put_file("hourly/y65/1965tag." + e, tag);

    const std::size_t room = count > 0 ? static_cast<std::size_t>(count < 9000 ? count : 9000) : 0;
    std::vector<float> values(room + 4, kSentinel);
    int found = -1;
    try {
        obshours(values.data(), count, std::string_view(obs, 3), std::string_view(&el, 1), year,
                 found);
        FUZZ_REQUIRE(found == 0 || found == 1);
        if (found == 0) {
            for (float v : values) FUZZ_REQUIRE(std::memcmp(&v, &kSentinel, sizeof v) == 0);
        }
        for (std::size_t k = room; k < values.size(); ++k)
            FUZZ_REQUIRE(std::memcmp(&values[k], &kSentinel, sizeof(float)) == 0);
    } catch (const textio::testing::AbendThrown& end) {
        // A missing file, an unreadable tag line, a record outside the data file, a count larger
        // than a record.
        fuzzkit::require_failed_end(end);
    }
    // The data file is closed after a successful read; the tag file may stay open.
    if (found == 1) FUZZ_REQUIRE(!textio::is_open(units::kHourlyData));
    textio::close_all();
    return 0;
}
