// obshours.cpp - hourly observatory archive: tag-file search, big-endian record decoding, getreal.
#include "obshours.h"

#include <bit>
#include <cstddef>
#include <cstdint>
#include <cstring>
#include <span>
#include <string>

#include "textio.h"
#include "units.h"

#ifndef NOISEKIT_HOURLY_DIR
#error "NOISEKIT_HOURLY_DIR (root of the hourly archive) must be defined by the build"
#endif

namespace {

constexpr int kMaxTagLines = 99000;
constexpr float kMissing = 99999.99f;  // marks an hour with no recorded value
constexpr std::int16_t kMissingStored = 9999;

// Record layout: obs(3) el(1) cmean(real*4) factor(int*2) then the hours (int*2), big-endian.
constexpr int kHeaderBytes = 10;
constexpr int kHoursMain = 8784;  // 366 days of 24 hours
constexpr int kHours1965 = 8760;  // 365 days
constexpr int kRecordMain = kHeaderBytes + 2 * kHoursMain;  // 17578
constexpr int kRecord1965 = kHeaderBytes + 2 * kHours1965;  // 17530

// Working tables; they live for the whole run.
struct HourlyWork {
    std::uint8_t record[kRecordMain];
    std::int16_t idat[kHoursMain];
};
HourlyWork g;

std::uint16_t be16(const std::uint8_t* p) {
    return static_cast<std::uint16_t>((p[0] << 8) | p[1]);
}

std::uint32_t be32(const std::uint8_t* p) {
    return (static_cast<std::uint32_t>(p[0]) << 24) | (static_cast<std::uint32_t>(p[1]) << 16) |
           (static_cast<std::uint32_t>(p[2]) << 8) | static_cast<std::uint32_t>(p[3]);
}

// Part of the archive that holds one element of one year.
struct ArchivePart {
    std::string datfile;
    std::string tagfile;
    int hours;       // hourly values per record
    int reclen;      // bytes per record
    bool has_year;   // tag lines carry a year field
};

// Year-range code of the main archive, or nullptr outside it (1965 included).
const char* year_range_code(int year) {
    if (year >= 57 && year <= 61) return "5761";
    if (year >= 62 && year <= 64) return "6264";
    if (year >= 66 && year <= 69) return "6669";
    if (year >= 70 && year <= 73) return "7073";
    if (year >= 74 && year <= 80) return "7480";
    return nullptr;
}

// Opens the tag file positioned at its first line.  A tag file already connected from an earlier
// call is only rewound.
void open_tag_file(const std::string& name) {
    if (textio::is_open(units::kHourlyTags)) {
        if (textio::unit_name(units::kHourlyTags) == name) {
            textio::rewind(units::kHourlyTags);
            return;
        }
        textio::close(units::kHourlyTags);
    }
    textio::open(units::kHourlyTags, name, textio::Mode::Read, textio::Status::Old);
}

void open_data_file(const ArchivePart& part) {
    textio::close(units::kHourlyData);  // left open by an earlier call that found nothing
    textio::open_direct(units::kHourlyData, part.datfile, part.reclen, textio::Status::Old);
}

// Converts without a note; false when the factor cannot scale.
bool convert(float* values, const std::int16_t* idat, int count, std::int16_t factor,
             float cmean) {
    if (factor == 0) {
        for (int j = 0; j < count; ++j) values[j] = kMissing;
        return false;
    }
    const float xfactor = static_cast<float>(factor);
    for (int j = 0; j < count; ++j) {
        if (idat[j] == kMissingStored) {
            values[j] = kMissing;
        } else {
            values[j] = static_cast<float>(idat[j]) / xfactor + cmean;
        }
    }
    return true;
}

// Searches the tag file of `part` from its first line and reads the matching record.
bool search_part(const ArchivePart& part, float* values, int count, const textio::FText<3>& obsin,
                 int year) {
    open_tag_file(part.tagfile);
    open_data_file(part);

    for (int line = 1; line <= kMaxTagLines; ++line) {
        int reno = 0;
        int yr = 0;
        textio::FText<3> obs;
        textio::FText<1> el;
        const textio::Rd rd =
            part.has_year
                ? textio::fread(units::kHourlyTags, "(i6,2x,a3,a1,i3)", {&reno, &obs, &el, &yr}, textio::kEnd)
                : textio::fread(units::kHourlyTags, "(i6,2x,a3,a1)", {&reno, &obs, &el}, textio::kEnd);
        if (rd == textio::Rd::End) return false;
        if (!(obs == obsin)) continue;
        if (part.has_year && yr != year) continue;

        textio::read_direct(units::kHourlyData, reno,
                         std::span<std::uint8_t>(g.record, static_cast<std::size_t>(part.reclen)));
        const float cmean = std::bit_cast<float>(be32(g.record + 4));
        const auto factor = static_cast<std::int16_t>(be16(g.record + 8));
        for (int j = 0; j < part.hours; ++j) {
            g.idat[j] = static_cast<std::int16_t>(be16(g.record + kHeaderBytes + 2 * j));
        }
        if (!convert(values, g.idat, count, factor, cmean)) {
            const std::string note =
                "obshours: record " + std::to_string(reno) + " of " + part.datfile +
                " has scale factor 0; every hour of " + std::string(obsin.view()) + " year " +
                std::to_string(year) + " is set to missing (99999.99)";
            textio::fwrite(0, "(a)", {std::string_view(note)});
        }
        textio::close(units::kHourlyData);
        return true;
    }
    return false;
}

}  // namespace

void getreal(float* values, const std::int16_t* idat, int count, std::int16_t factor,
             float cmean) {
    if (!convert(values, idat, count, factor, cmean)) {
        textio::fwrite(0, "(a)", {"getreal: scale factor 0; every value is set to missing (99999.99)"});
    }
}

void obshours(float* values, int count, std::string_view observatory, std::string_view element,
              int year, int& found) {
    found = 0;
    const textio::FText<3> obsin(observatory);
    const textio::FText<1> elin(element);
    const std::string root = NOISEKIT_HOURLY_DIR;

    ArchivePart part;
    bool searched = false;
    if (const char* cyear = year_range_code(year)) {
        part.datfile = root + "exor/exor" + cyear + std::string(elin.view());
        part.tagfile = part.datfile + "tag";
        part.hours = kHoursMain;
        part.reclen = kRecordMain;
        part.has_year = true;
        searched = true;
    } else if (year == 65 && (elin == "H" || elin == "Z" || elin == "D")) {
        part.datfile = root + "y65/1965hv." + std::string(elin.view());
        part.tagfile = root + "y65/1965tag." + std::string(elin.view());
        part.hours = kHours1965;
        part.reclen = kRecord1965;
        part.has_year = false;
        searched = true;
    }

    if (searched) {
        if (count > part.hours) {
            textio::abend(1, "obshours: count = " + std::to_string(count) + " is more than the " +
                              std::to_string(part.hours) + " hourly values of a record of " +
                              part.datfile + "\n");
        }
        if (search_part(part, values, count, obsin, year)) found = 1;
    }

    if (found == 0) textio::ldwrite(6, {"This obs/yr not in exor.", obsin, year});
}
