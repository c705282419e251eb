// co.cpp - byte-level file access for SAC files (zopen, zopenc, zrabs, zclose, zgetc) and the
// search for a free unit number (zgtfun).
//
// A SAC file is read with POSIX open/lseek/read, outside the text layer, but under a unit number
// of the same pool: the table below binds such units to their descriptors, and zgtfun counts a
// unit as in use when either the text layer has it connected or it is bound here.
#include <algorithm>
#include <cerrno>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include "sac.h"
#include "units.h"

namespace sac {

namespace {

constexpr long kBlock = 512;         // bytes of one aligned read
constexpr int kNoFile = -1;

// Descriptor of the byte-level file bound to each unit, kNoFile when none.
struct ByteUnits {
    std::array<int, textio::kUnits> fd;
    ByteUnits() { fd.fill(kNoFile); }
};
ByteUnits bytes;

bool unit_in_range(int nfu) { return nfu >= 0 && nfu < textio::kUnits; }
bool console_unit(int nfu) { return units::console(nfu); }
bool unit_in_use(int nfu) { return console_unit(nfu) || textio::is_open(nfu) || zbound(nfu); }

// The name as the system sees it: at most kMaxNameLength characters, up to the last non-blank
// (and before any NUL, which would end it anyway), NUL-terminated in `out`.
const char* system_name(std::string_view kname, std::array<char, kMaxNameLength + 1>& out) {
    const std::string_view head =
        kname.substr(0, std::min<std::size_t>(kname.size(), kMaxNameLength));
    const int n = indexb(head);
    std::copy_n(head.data(), n, out.data());
    out[static_cast<std::size_t>(n)] = '\0';
    return out.data();
}

bool file_exists(const char* name) {
    struct stat st;
    return ::stat(name, &st) == 0;
}

void read_failed(int& nerr) {
    nerr = kReadFailed;
    setmsg("ERROR", kReadFailed);
}

}  // namespace

bool zbound(int nfu) { return unit_in_range(nfu) && bytes.fd[nfu] != kNoFile; }

void zgtfun(int& nfun, int& nerr) {
    nerr = kSuccess;
    for (int u = units::kSacFreeTop; u >= units::kSacFreeBottom; --u) {
        if (!unit_in_use(u)) {
            nfun = u;
            return;
        }
    }
    nfun = 0;
    nerr = kNoFreeUnit;
    setmsg("ERROR", kNoFreeUnit);
}

void zopen(int nfu, std::string_view kname, std::string_view ktype, int& nerr) {
    nerr = kSuccess;
    std::array<char, kMaxNameLength + 1> cname;
    if (!file_exists(system_name(kname, cname))) {
        nerr = kNoSuchFile;
        setmsg("ERROR", kNoSuchFile);
        apcmsg(kname);
        return;
    }
    const int nt = indexb(ktype);
    const std::string_view kind = ktype.substr(0, static_cast<std::size_t>(nt));
    if (kind == "RODATA") {
        zopenc(nfu, kname, nerr);
        return;
    }
    // "ROTEXT", and any kind this system does not use, which cannot be opened.
    if (kind != "ROTEXT" || !unit_in_range(nfu) || console_unit(nfu) ||
        textio::open(nfu, std::string_view(cname.data()), textio::Mode::Read, textio::Status::Old, textio::kErr) != textio::Rd::Ok) {
        nerr = kOpenFailed;
        setmsg("ERROR", kOpenFailed);
        apcmsg(kname);
    }
}

void zopenc(int nfu, std::string_view kname, int& nerr) {
    nerr = kSuccess;
    std::array<char, kMaxNameLength + 1> cname;
    const char* name = system_name(kname, cname);
    // Non-blocking only matters for a FIFO given as a name: it then fails to read instead of
    // waiting for a writer.
    const int fd = (unit_in_range(nfu) && !console_unit(nfu)) ? ::open(name, O_RDONLY | O_NONBLOCK) : -1;
    if (fd < 0) {
        const bool denied = errno == EACCES;
        nerr = kOpenFailed;
        setmsg("ERROR", kOpenFailed);
        apcmsg(kname);
        apcmsg(denied ? "(Insufficient access rights.)" : "(System error occurred.)");
        return;
    }
    bytes.fd[nfu] = fd;
}

void zrabs(int nfu, std::span<std::byte> array, int count, int offset, int& nerr, long* delivered) {
    nerr = kSuccess;
    long total = 0;
    if (delivered != nullptr) *delivered = 0;
    const long wanted = 4L * count;
    const bool fits = count >= 0 && offset >= 0 && static_cast<std::size_t>(wanted) <= array.size();
    if (!zbound(nfu) || !fits) {
        read_failed(nerr);
        return;
    }
    const int fd = bytes.fd[nfu];
    const off_t start = static_cast<off_t>(offset) * 4;
    if (::lseek(fd, start, SEEK_SET) != start) {
        read_failed(nerr);
        return;
    }
    // First up to the next block boundary, then whole blocks, then the rest.
    long lead = (start % kBlock == 0) ? 0 : std::min<long>(kBlock - start % kBlock, wanted);
    long pos = 0;
    bool failed = false;
    auto chunk = [&](long len) {
        if (failed || len <= 0) return;
        const ssize_t r = ::read(fd, array.data() + pos, static_cast<std::size_t>(len));
        if (r < 0) {
            failed = true;
            return;
        }
        total += r;
        pos += len;
        if (r < len) failed = true;  // the file ended: nothing more will come
    };
    chunk(lead);
    while (!failed && wanted - pos >= kBlock) chunk(kBlock);
    chunk(wanted - pos);
    if (delivered != nullptr) *delivered = total;
    if (failed || total < wanted) read_failed(nerr);
}

void zclose(int nfu) {
    if (zbound(nfu)) {
        ::close(bytes.fd[nfu]);
        bytes.fd[nfu] = kNoFile;
        return;
    }
    if (unit_in_range(nfu) && !console_unit(nfu) && textio::is_open(nfu)) textio::close(nfu);
}

void zgetc(std::span<const char> source, std::span<char> dest, int count) {
    const std::size_t n = std::min({static_cast<std::size_t>(std::max(count, 0)), source.size(), dest.size()});
    std::copy_n(source.data(), n, dest.data());
}

}  // namespace sac
