// Sources of the machine's identity: the processor identification, the
// identifier of the root file system, and the network adapters' addresses.
#pragma once

#include "platform/wintypes.h"

// The registers EAX, EBX, ECX, EDX of the processor identification
// instruction for a leaf. FALSE (ERROR_NOT_SUPPORTED) when the processor has
// no such instruction or not that leaf.
PLATFORM_API BOOL MachineCpuId(DWORD leaf, DWORD regs[4]);

// Volume information of the file system that holds lpRootPathName. A drive
// root such as "C:\" names the root file system "/". The serial number is
// the file system's identifier folded to 32 bits; the volume name is empty;
// the file-system name is its type as the kernel reports it ("ext4"...).
// Any out pointer may be null.
PLATFORM_API BOOL GetVolumeInformationA(LPCSTR lpRootPathName, LPSTR lpVolumeNameBuffer, DWORD nVolumeNameSize,
                                        LPDWORD lpVolumeSerialNumber, LPDWORD lpMaximumComponentLength,
                                        LPDWORD lpFileSystemFlags, LPSTR lpFileSystemNameBuffer,
                                        DWORD nFileSystemNameSize);

// The hardware addresses (6 bytes) of the network adapters that have one, in
// the order of their interface numbers; loopback and all-zero addresses are
// left out. Fills at most maxCount entries and returns how many adapters
// there are.
PLATFORM_API DWORD MachineGetAdapterAddresses(BYTE (*addresses)[6], DWORD maxCount);
