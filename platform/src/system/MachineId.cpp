// The machine's identity: CPUID where the processor has it, the root file
// system's identifier as the volume serial of "C:\", and the network
// interfaces' MAC addresses.
#include <ifaddrs.h>
#include <linux/if_packet.h>
#include <net/if.h>
#include <sys/socket.h>
#include <sys/statfs.h>
#include <sys/statvfs.h>

#include <algorithm>
#include <cctype>
#include <cstring>
#include <memory>
#include <string>
#include <vector>

#if defined(__i386__) || defined(__x86_64__)
#include <cpuid.h>
#endif

#include "platform/machineid.h"
#include "platform/wintypes.h"

// The leaf goes through __get_cpuid, which first checks it against the highest leaf the processor
// reports. The result order is EAX, EBX, ECX, EDX.
PLATFORM_API BOOL MachineCpuId(DWORD leaf, DWORD regs[4]) {
    if (!regs) {
        SetLastError(ERROR_INVALID_PARAMETER);
        return FALSE;
    }
#if defined(__i386__) || defined(__x86_64__)
    unsigned a = 0, b = 0, c = 0, d = 0;
    if (__get_cpuid(leaf, &a, &b, &c, &d)) {
        regs[0] = a;
        regs[1] = b;
        regs[2] = c;
        regs[3] = d;
        return TRUE;
    }
#endif
    // Reached on other processor families and for a leaf the processor lacks; regs is left as the
    // caller had it.
    SetLastError(ERROR_NOT_SUPPORTED);
    return FALSE;
}

namespace {

// The cast matters where long has 32 bits: 0x9123683E then arrives as a negative number and would
// match no case without it.
std::string FileSystemType(long magic) {
    switch (static_cast<unsigned long>(magic)) {
    case 0xEF53: return "ext4";
    case 0x58465342: return "xfs";
    case 0x9123683E: return "btrfs";
    case 0x794C7630: return "overlay";
    case 0x01021994: return "tmpfs";
    case 0x2FC12FC1: return "zfs";
    default: return "unknown";
    }
}

// A null buffer means the caller does not want the text, which counts as success. The size
// includes the terminator, so "ext4" needs 5 bytes; a shorter buffer is left untouched.
bool CopyText(const std::string& s, LPSTR buf, DWORD size) {
    if (!buf) return true;
    if (s.size() + 1 > size) return false;
    std::memcpy(buf, s.c_str(), s.size() + 1);
    return true;
}

}  // namespace

PLATFORM_API BOOL GetVolumeInformationA(LPCSTR lpRootPathName, LPSTR lpVolumeNameBuffer, DWORD nVolumeNameSize,
                                        LPDWORD lpVolumeSerialNumber, LPDWORD lpMaximumComponentLength,
                                        LPDWORD lpFileSystemFlags, LPSTR lpFileSystemNameBuffer,
                                        DWORD nFileSystemNameSize) {
    std::string path = lpRootPathName ? lpRootPathName : "/";
    // A drive root ("C:\", "C:") is the root file system.
    if (path.size() >= 2 && path[1] == ':' && std::isalpha(static_cast<unsigned char>(path[0]))) path = "/";
    if (path.empty()) path = "/";
    struct statvfs vfs {};
    struct statfs fs {};
    // Both calls are needed: statvfs supplies the identifier and the name limit, statfs the type
    // number.
    if (statvfs(path.c_str(), &vfs) != 0 || statfs(path.c_str(), &fs) != 0) {
        SetLastError(ERROR_FILE_NOT_FOUND);
        return FALSE;
    }
    const uint64_t fsid = static_cast<uint64_t>(vfs.f_fsid);
    // The label is reported as empty, yet a buffer passed for it still needs one byte. The numeric
    // outputs are written only after both texts fit.
    if (!CopyText("", lpVolumeNameBuffer, nVolumeNameSize) ||
        !CopyText(FileSystemType(fs.f_type), lpFileSystemNameBuffer, nFileSystemNameSize)) {
        SetLastError(ERROR_INSUFFICIENT_BUFFER);
        return FALSE;
    }
    // Folds 64 bits into 32 so that both halves count: 0x1111111122222222 gives 0x33333333.
    if (lpVolumeSerialNumber) *lpVolumeSerialNumber = static_cast<DWORD>(fsid ^ (fsid >> 32));
    if (lpMaximumComponentLength) *lpMaximumComponentLength = static_cast<DWORD>(vfs.f_namemax);
    if (lpFileSystemFlags) *lpFileSystemFlags = 0;
    return TRUE;
}

// Returns how many adapters were found, which may exceed maxCount; a null addresses pointer just
// asks for the count. Zero also stands for a failed query.
PLATFORM_API DWORD MachineGetAdapterAddresses(BYTE (*addresses)[6], DWORD maxCount) {
    ifaddrs* list = nullptr;
    if (getifaddrs(&list) != 0) return 0;
    struct Adapter {
        int index;
        BYTE mac[6];
    };
    std::vector<Adapter> found;
    for (ifaddrs* a = list; a; a = a->ifa_next) {
        // An interface may have no address at all, hence the null test first. Only AF_PACKET
        // entries carry the hardware address.
        if (!a->ifa_addr || a->ifa_addr->sa_family != AF_PACKET || (a->ifa_flags & IFF_LOOPBACK)) continue;
        const auto* ll = reinterpret_cast<const sockaddr_ll*>(a->ifa_addr);
        if (ll->sll_halen != 6) continue;
        Adapter ad{ll->sll_ifindex, {}};
        std::memcpy(ad.mac, ll->sll_addr, 6);
        if (std::all_of(ad.mac, ad.mac + 6, [](BYTE b) { return b == 0; })) continue;
        // Keeps one entry for each interface index.
        if (std::any_of(found.begin(), found.end(), [&](const Adapter& f) { return f.index == ad.index; })) continue;
        found.push_back(ad);
    }
    freeifaddrs(list);
    // Sorting by index makes the result independent of the order in which getifaddrs lists the
    // interfaces.
    std::sort(found.begin(), found.end(), [](const Adapter& x, const Adapter& y) { return x.index < y.index; });
    for (DWORD i = 0; i < found.size() && i < maxCount && addresses; ++i) std::memcpy(addresses[i], found[i].mac, 6);
    return static_cast<DWORD>(found.size());
}
