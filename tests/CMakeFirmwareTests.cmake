# Firmware tests: both images booted on Debian's OVMF (and U-Boot) under QEMU (TCG), label
# "firmware". Each test boots its images concurrently, one QEMU each, and
# tests/firmware/firmware_check.py checks the reports: well-formed lines,
# identical across images and start modes, rendered again identically by the
# Linux tool, and the values the CPU model was given. Logs and reports are
# kept in <build>/firmware-logs/<test>/.
#   ctest --test-dir build -L firmware -j$(nproc)
if(NOT TARVIK_EFI)
  return()
endif()

find_program(TARVIK_PYTHON3 NAMES python3 PATHS /usr/bin NO_DEFAULT_PATH)
find_program(TARVIK_PYTHON3 NAMES python3)
find_program(TARVIK_QEMU NAMES qemu-system-x86_64)
if(NOT TARVIK_PYTHON3 OR NOT TARVIK_QEMU)
  message(WARNING "python3 or qemu-system-x86_64 not found: no firmware tests (scripts/install-deps.sh installs them)")
  return()
endif()

set(FIRMWARE_CHECK ${CMAKE_CURRENT_SOURCE_DIR}/firmware/firmware_check.py)
set(FIRMWARE_LOGS ${CMAKE_BINARY_DIR}/firmware-logs)
# Every QEMU run is stopped after this many seconds; a boot takes 4-12 s,
# an IA32 boot with 8 processors 52 s on two cores, longer when many run at
# once.
set(FIRMWARE_BOOT_TIMEOUT 150)

# tarvik_firmware_test(NAME CPU model [SMP topology] BOOT arch:mode...
#                      [EXPECT_LINE line...] [EXPECT_FIELD label=hex...]
#                      [EXPECT_FURTHER_LINE line...] [EXPECT_SECTION line...]
#                      [EXPECT_CHECK line...] [EXPECT_MACHINE line...] [EXPECT_SPECULATION line...]
#                      [DEVICE qemu-device...] [UNESCAPE] [IMAGE_DIR dir])
# EXPECT_FURTHER_LINE: a line among the further leaves of the boots that print
# them (shell-leaves: tarvik.efi -l; disk: the boot stick edition).
# EXPECT_SECTION: the whole logical processors section of the shell-all boots
# (tarvik.efi -a) and the disk boots (the stick edition), line for line.
# EXPECT_CHECK: the whole check section of the boots that print it
# (shell-check: tarvik.efi -l -c; shell-all-check-machine: -a -c -m; disk),
# line for line.
# EXPECT_MACHINE: a line of the machine state section of the boots that print
# it (shell-machine: tarvik.efi -m; shell-all-machine: -a -m;
# shell-all-check-machine: -a -c -m; disk).
# EXPECT_SPECULATION: the whole speculation section of the boots that print it
# (shell-speculation: tarvik.efi -s; shell-all-machine-speculation: -a -m -s;
# disk), line for line after its title (whose ";" a CMake list would split).
# DEVICE: a QEMU -device added to every boot (another processor).
# IMAGE_DIR: where ARCH/tarvik.efi is taken from (a test build), not the build.
function(tarvik_firmware_test NAME)
  cmake_parse_arguments(FW "UNESCAPE" "CPU;SMP;IMAGE_DIR"
                        "BOOT;EXPECT_LINE;EXPECT_FIELD;EXPECT_FURTHER_LINE;EXPECT_SECTION;EXPECT_CHECK;EXPECT_MACHINE;EXPECT_SPECULATION;DEVICE"
                        ${ARGN})
  set(ARGS --build-dir ${CMAKE_BINARY_DIR} --log-dir ${FIRMWARE_LOGS}/${NAME}
           --cpu ${FW_CPU} --timeout ${FIRMWARE_BOOT_TIMEOUT})
  if(FW_SMP)
    list(APPEND ARGS --smp ${FW_SMP})
  endif()
  if(FW_UNESCAPE)
    list(APPEND ARGS --unescape)
  endif()
  if(FW_IMAGE_DIR)
    list(APPEND ARGS --image-dir ${FW_IMAGE_DIR})
  endif()
  list(APPEND ARGS --host-tool $<TARGET_FILE:tarvik>)
  foreach(B ${FW_BOOT})
    list(APPEND ARGS --boot ${B})
  endforeach()
  foreach(L ${FW_EXPECT_LINE})
    list(APPEND ARGS "--expect-line=${L}")
  endforeach()
  foreach(F ${FW_EXPECT_FIELD})
    list(APPEND ARGS "--expect-field=${F}")
  endforeach()
  foreach(L ${FW_EXPECT_FURTHER_LINE})
    list(APPEND ARGS "--expect-further-line=${L}")
  endforeach()
  foreach(L ${FW_EXPECT_SECTION})
    list(APPEND ARGS "--expect-section=${L}")
  endforeach()
  foreach(L ${FW_EXPECT_CHECK})
    list(APPEND ARGS "--expect-check=${L}")
  endforeach()
  foreach(L ${FW_EXPECT_MACHINE})
    list(APPEND ARGS "--expect-machine=${L}")
  endforeach()
  foreach(L ${FW_EXPECT_SPECULATION})
    list(APPEND ARGS "--expect-speculation=${L}")
  endforeach()
  foreach(D ${FW_DEVICE})
    list(APPEND ARGS "--device=${D}")
  endforeach()
  list(LENGTH FW_BOOT BOOTS)
  if(FW_SMP)
    # Under TCG the application processors run on host threads of their
    # own: one IA32 boot with 8 processors keeps two host cores busy
    # (measured: 87 s of user time in a 54 s boot on two cores).
    math(EXPR BOOTS "${BOOTS} * 2")
  endif()
  add_test(NAME firmware.${NAME} COMMAND ${TARVIK_PYTHON3} ${FIRMWARE_CHECK} ${ARGS})
  set_tests_properties(firmware.${NAME} PROPERTIES LABELS firmware PROCESSORS ${BOOTS}
                       TIMEOUT 400)
endfunction()

set(BOTH X64:boot-manager IA32:boot-manager)

# Both images linked as the firmware needs them.
add_test(NAME firmware.images-x64 COMMAND
         ${CMAKE_COMMAND} -DIMAGE=${CMAKE_BINARY_DIR}/X64/tarvik.efi -DARCH=X64
         -DOBJDUMP=${OBJDUMP} -DFILE_COMMAND=${FILE_COMMAND} -P ${CMAKE_SOURCE_DIR}/cmake/CheckEfiImage.cmake)
add_test(NAME firmware.images-ia32 COMMAND
         ${CMAKE_COMMAND} -DIMAGE=${CMAKE_BINARY_DIR}/IA32/tarvik.efi -DARCH=IA32
         -DOBJDUMP=${OBJDUMP} -DFILE_COMMAND=${FILE_COMMAND} -P ${CMAKE_SOURCE_DIR}/cmake/CheckEfiImage.cmake)
# The checker itself finds the faults it is there to find.
add_test(NAME firmware.checker COMMAND ${TARVIK_PYTHON3} ${CMAKE_CURRENT_SOURCE_DIR}/firmware/firmware_check_test.py)
set_tests_properties(firmware.images-x64 firmware.images-ia32 firmware.checker PROPERTIES LABELS firmware)
set_tests_properties(firmware.checker PROPERTIES ENVIRONMENT TARVIK_TOOL=$<TARGET_FILE:tarvik>)

# Every way of starting the images: X64 and IA32, from the UEFI shell
# (startup.nsh) and from the boot manager (EFI/BOOT/BOOT*.EFI). From the
# shell the report is also saved as a user keeps it (tarvik.efi > report.txt,
# UCS-2): the file must hold the console's report and read back with the tool.
tarvik_firmware_test(start-modes CPU max
  BOOT X64:shell-file X64:boot-manager IA32:boot-manager IA32:shell-file
  EXPECT_LINE "  Signature = AuthenticAMD" "Brand String = QEMU TCG CPU version 2.5+")

# tarvik.efi -a from the shell: every processor QEMU starts answers alike,
# numbered and with the APIC IDs as QEMU gives them (a socket of three cores
# takes four cores' APIC IDs); the report above the section is the report
# without arguments. The IA32 firmware here does not start with 12
# processors, so its topology has 8; it boots slowly with many processors
# on a loaded machine, so it boots once.
tarvik_firmware_test(all-processors CPU max SMP 4 BOOT X64:shell X64:shell-all IA32:shell-all
  EXPECT_SECTION "Logical processors: 4 (1 kind)" "Kind 1: 4 logical processors: 0-3" "  APIC IDs: 0-3")
tarvik_firmware_test(all-processors-topology CPU Skylake-Client SMP 12,sockets=2,cores=3,threads=2
  BOOT X64:boot-manager X64:shell-all
  EXPECT_SECTION "Logical processors: 12 (1 kind)" "Kind 1: 12 logical processors: 0-11" "  APIC IDs: 0-5, 8-D")
tarvik_firmware_test(all-processors-topology-ia32 CPU Skylake-Client SMP 8,sockets=2,cores=2,threads=2
  BOOT IA32:shell-all
  EXPECT_SECTION "Logical processors: 8 (1 kind)" "Kind 1: 8 logical processors: 0-7" "  APIC IDs: 0-7")

# The build's bootable disk image, from its removable-media boot paths: the
# boot stick edition, whose report is tarvik.efi's and which saves it in
# \tarvik\ (the harness types the key that ends its wait).
# A boot entry whose optional data are -a -l -m (made by a first boot,
# started by a second on the same variable store) prints the report, further
# leaves, machine state and processors section the stick edition prints;
# so does one whose words begin with the image's own path, \tarvik.efi, and
# hold a word that is no ASCII, which alone is named as ignored.
# The model is AMD family 6: its revision is not read (and under TCG the
# APIC base reads as on every model).
tarvik_firmware_test(disk-image CPU max BOOT X64:disk IA32:disk X64:boot-entry X64:boot-entry-named
  EXPECT_LINE "  Signature = AuthenticAMD"
  EXPECT_MACHINE "  Microcode revision: not read on this processor" "  IA32_APIC_BASE (MSR 0000001B): 00000000FEE00900"
  EXPECT_SECTION "Logical processors: 1 (1 kind)" "Kind 1: 1 logical processor: 0" "  APIC IDs: 0"
                 "  Microcode revision: not read on this processor")

# tarvik.efi -m: the revision QEMU's ucode-rev gives, on Intel from EDX (the
# property's high half) after the write of 0 and CPUID leaf 1, on AMD from
# EAX (its low half); MSR 0x1B as TCG answers it on every model. TCG offers
# neither VMX nor ARCH_CAPABILITIES, so 0x3A and 0x10A are never gated in.
tarvik_firmware_test(machine-state-intel CPU Skylake-Client,ucode-rev=0x000000F000000000
  BOOT X64:shell-machine IA32:shell-machine
  EXPECT_MACHINE "  Microcode revision: 000000F0" "  IA32_APIC_BASE (MSR 0000001B): 00000000FEE00900")
tarvik_firmware_test(machine-state-amd CPU EPYC-Rome,ucode-rev=0x0000000001000077
  BOOT X64:shell-machine IA32:shell-machine
  EXPECT_MACHINE "  Microcode revision: 01000077" "  IA32_APIC_BASE (MSR 0000001B): 00000000FEE00900")
# A machine whose second processor (hot-plugged into the second socket)
# runs another revision: tarvik.efi -a -c -m tells the two apart by it
# alone, and the check's microcode rule names the second; so does the boot
# stick, whose file reads back from its Raw answers to the same lines.
tarvik_firmware_test(machine-state-two-revisions CPU Skylake-Client,ucode-rev=0x000000F000000000
  SMP 1,sockets=2,cores=1,threads=1,maxcpus=2
  DEVICE Skylake-Client-x86_64-cpu,socket-id=1,core-id=0,thread-id=0,ucode-rev=0x000000F100000000
  BOOT X64:shell-all-check-machine IA32:shell-all-check-machine X64:disk
  EXPECT_MACHINE "  Microcode revision: 000000F0"
  EXPECT_SECTION "Logical processors: 2 (2 kinds)" "Kind 1: 1 logical processor: 0" "  APIC IDs: 0"
                 "  Microcode revision: 000000F0" "Kind 2: 1 logical processor: 1" "  APIC IDs: 1"
                 "  Microcode revision: 000000F1"
  EXPECT_CHECK "Check: x86-64-v3, 1 finding" "  Lacks for x86-64-v4: avx512f avx512bw avx512cd avx512dq avx512vl"
               "  microcode: revision differs on processors 1")

# The guard on real faults: the test build of tarvik.efi (fault-test/, see
# CMakeLists.txt) writes MSR 0x6E1 with bits above 31 set in place of the
# revision's write of 0, which TCG refuses with #GP. On the main processor
# and on the application processor alike the fault costs the revision
# alone ("not readable"), and the report goes on with the APIC base.
tarvik_firmware_test(machine-state-guarded-fault CPU Skylake-Client SMP 2
  IMAGE_DIR ${CMAKE_BINARY_DIR}/fault-test
  BOOT X64:shell-all-machine IA32:shell-all-machine
  EXPECT_MACHINE "  Microcode revision: not readable" "  IA32_APIC_BASE (MSR 0000001B): 00000000FEE00900"
  EXPECT_SECTION "Logical processors: 2 (1 kind)" "Kind 1: 2 logical processors: 0-1" "  APIC IDs: 0-1"
                 "  Microcode revision: not readable")

# The boot stick edition on a removable USB stick (tests/firmware/stick_check.py):
# saved as the shell saves it, a second boot adds a file, nothing else
# changes; a write-protected stick and a full volume say so and keep the
# volume as it was; the wait ends on a key, or on its own after 30 s;
# volumes of each FAT type filled to the last cluster are refused and left
# unchanged and clean (fsck.fat -n), and save once there is room (seven
# boots, one after another, X64 only: the FAT driver is the same code in
# both firmwares).
# The flags that make tarvik.efi print what the stick edition prints: those
# of the options in kStickEditionOptions (StickEdition.h): the logical
# processors section, the further leaves, the machine state and the check.
set(STICK_EDITION_FLAGS "-a -l -m -s -c")
function(tarvik_stick_test SCENARIO)
  set(ARCHS)
  foreach(A ${ARGN})
    list(APPEND ARCHS --arch ${A})
  endforeach()
  list(LENGTH ARGN BOOTS)
  if(SCENARIO STREQUAL "save")
    math(EXPR BOOTS "${BOOTS} * 2")  # the stick and the shell boot at once
  endif()
  add_test(NAME firmware.stick-${SCENARIO} COMMAND ${TARVIK_PYTHON3} ${CMAKE_CURRENT_SOURCE_DIR}/firmware/stick_check.py
           --build-dir ${CMAKE_BINARY_DIR} --log-dir ${FIRMWARE_LOGS}/stick-${SCENARIO} --scenario ${SCENARIO}
           ${ARCHS} "--shell-args=${STICK_EDITION_FLAGS}" --timeout ${FIRMWARE_BOOT_TIMEOUT}
           --host-tool $<TARGET_FILE:tarvik>)
  set_tests_properties(firmware.stick-${SCENARIO} PROPERTIES LABELS firmware PROCESSORS ${BOOTS} TIMEOUT 400)
endfunction()
tarvik_stick_test(save X64 IA32)
tarvik_stick_test(readonly X64 IA32)
tarvik_stick_test(full X64 IA32)
tarvik_stick_test(timeout X64)
tarvik_stick_test(fat-types X64)
# A \tarvik\ whose cluster chain loops, and one whose loop is full of deleted
# entries, on OVMF, and the looping one on U-Boot; on X64 also a FAT12 root
# folder without a free entry: each refused by the stick's own check within
# the normal boot time, the disk image unchanged to the byte.
tarvik_stick_test(looping X64 IA32)
# The test image whose first file-system call (the read of its options file,
# before the report) never returns: tarvik's watchdog resets the machine
# after 20 s, and the boot after it finds the mark and says so, the disk
# image unchanged.
tarvik_stick_test(unfinished X64 IA32)

# The stick's comparison with its newest earlier report of the processor
# (tests/firmware/stick_since_check.py): one disk booted four times on X64
# (Skylake-Client with microcode F0, F0 again, F1, then without AVX2) and
# twice on IA32 (F0, F1), each boot's comparison line and lines, each file
# read back by the tool, and the tool's --diff -m of the F0 and F1 files.
add_test(NAME firmware.stick-since COMMAND ${TARVIK_PYTHON3} ${CMAKE_CURRENT_SOURCE_DIR}/firmware/stick_since_check.py
         --build-dir ${CMAKE_BINARY_DIR} --log-dir ${FIRMWARE_LOGS}/stick-since --arch X64 --arch IA32
         --timeout ${FIRMWARE_BOOT_TIMEOUT} --host-tool $<TARGET_FILE:tarvik>)
set_tests_properties(firmware.stick-since PROPERTIES LABELS firmware PROCESSORS 2 TIMEOUT 400)

# -u (tests/firmware/upload_check.py): the report PUT to a real nginx on
# 127.0.0.1 (nginx-light, started and stopped by the test), reached through
# QEMU's user network with restrict=on and a guestfwd relay; from the shell
# and a boot entry it arrives and reads back from its Raw answers to the
# screen's lines, and each failure (nothing listening, 403, 500, a server
# that never answers, https without TLS, no NIC) gives its line within the
# bound; the stick edition with -u in its \tarvik\options.txt both saves
# and sends (and with nothing listening says so, then saves), and loaded
# over HTTP (a boot entry with a URI node) sends to reports/ beside its URL;
# U-Boot says it has no HTTP.
find_program(TARVIK_NGINX NAMES nginx PATHS /usr/sbin)
function(tarvik_upload_test SCENARIO BOOTS)
  add_test(NAME firmware.upload-${SCENARIO} COMMAND ${TARVIK_PYTHON3} ${CMAKE_CURRENT_SOURCE_DIR}/firmware/upload_check.py
           --build-dir ${CMAKE_BINARY_DIR} --log-dir ${FIRMWARE_LOGS}/upload-${SCENARIO} --scenario ${SCENARIO}
           --arch X64 --arch IA32 --timeout ${FIRMWARE_BOOT_TIMEOUT} --host-tool $<TARGET_FILE:tarvik>)
  set_tests_properties(firmware.upload-${SCENARIO} PROPERTIES LABELS firmware PROCESSORS 2 TIMEOUT ${BOOTS})
endfunction()
if(TARVIK_NGINX)
  tarvik_upload_test(sent 400)
  tarvik_upload_test(failures 900)
  tarvik_upload_test(stick 300)
  tarvik_upload_test(http-boot 400)
else()
  message(WARNING "nginx not found: no upload tests (scripts/install-deps.sh installs nginx-light)")
endif()
tarvik_upload_test(u-boot 300)

# CPU models whose leaves differ: vendors, leaf 2 descriptors, leaf 4 caches,
# leaf 7 sub-leaves, 0x0B topology, 0x0D state components, 0x0F-0x17, the
# extended leaves and brand strings. Vendor, brand and family line are the
# model's (or what the test sets); X64 and IA32 must print the same report.
# Debian's U-Boot as a second firmware, on the same emulator: bootefi with
# no bootargs and with -a -l -m and a kernel's word, and the disk image by
# distro boot, whose stick edition saves its report; every report byte for
# byte OVMF's. U-Boot offers no MP Services: -a lists the running processor;
# nor the CPU Architectural protocol: -m makes no MSR access without the #GP
# guard, and says so.
set(UBOOT X64:uboot X64:uboot-all X64:uboot-disk IA32:uboot IA32:uboot-all IA32:uboot-disk)
tarvik_firmware_test(cpu.Skylake-Client CPU Skylake-Client BOOT ${BOTH} ${UBOOT}
  EXPECT_LINE "  Signature = GenuineIntel" "Brand String = Intel Core Processor (Skylake)"
              "  Family = 6  Model = 5E  Stepping = 3"
  EXPECT_FIELD MaximumLeaf=D MaximumExtendedFunction=80000008
  EXPECT_SECTION "Logical processors: 1 (1 kind)" "  No MP Services protocol: only the running processor is listed"
                 "Kind 1: 1 logical processor: 0" "  APIC IDs: 0" "  Microcode revision: not readable"
  EXPECT_MACHINE "  Microcode revision: not readable" "  MSRs: not readable (no #GP guard: EFI_NOT_FOUND)")

tarvik_firmware_test(cpu.Skylake-Client-level-17 CPU Skylake-Client,level=0x17 BOOT ${BOTH}
  EXPECT_LINE "CPUID_SOC_VENDOR (Leaf 00000017, Sub-Leaf 00000000)"
              "CPUID_PROCESSOR_FREQUENCY (Leaf 00000016)"
  EXPECT_FIELD MaximumLeaf=17)

tarvik_firmware_test(cpu.max-level-1F CPU max,level=0x1F BOOT ${BOTH}
  EXPECT_LINE "CPUID_SOC_VENDOR (Leaf 00000017, Sub-Leaf 00000000)"
  EXPECT_FIELD MaximumLeaf=1F)

tarvik_firmware_test(cpu.EPYC-Rome CPU EPYC-Rome BOOT ${BOTH}
  EXPECT_LINE "  Signature = AuthenticAMD" "Brand String = AMD EPYC-Rome Processor"
              "  Family = 17  Model = 31  Stepping = 0"
  EXPECT_FIELD MaximumLeaf=D MaximumExtendedFunction=8000001E)

tarvik_firmware_test(cpu.EPYC CPU EPYC BOOT ${BOTH}
  EXPECT_LINE "  Signature = AuthenticAMD" "Brand String = AMD EPYC Processor"
              "  Family = 17  Model = 1  Stepping = 2")

# Two threads in each of two cores: leaf 0x0B reports two levels, leaves 1
# and 4 count the logical processors.
tarvik_firmware_test(cpu.Icelake-Server-smp CPU Icelake-Server SMP 4,sockets=1,cores=2,threads=2 BOOT ${BOTH}
  EXPECT_LINE "  Signature = GenuineIntel" "Brand String = Intel Xeon Processor (Icelake)"
              "CPUID_EXTENDED_TOPOLOGY (Leaf 0000000B, Sub-Leaf 00000001)"
  EXPECT_FIELD ApicIdShift=1 LogicalProcessors=2 MaximumAddressableIdsForLogicalProcessors=4)

tarvik_firmware_test(cpu.Conroe CPU Conroe BOOT ${BOTH}
  EXPECT_LINE "Brand String = Intel Celeron_4x0 (Conroe/Merom Class Core 2)"
              "  Family = 6  Model = F  Stepping = 3"
  EXPECT_FIELD MaximumLeaf=A)

# Without the L3 descriptor in leaf 2's ECX.
tarvik_firmware_test(cpu.core2duo-no-l3 CPU core2duo,l3-cache=off BOOT ${BOTH}
  EXPECT_LINE "Brand String = Intel(R) Core(TM)2 Duo CPU     T7700  @ 2.40GHz"
              "  EAX:00000001  EBX:00000000  ECX:00000000  EDX:002C307D")

tarvik_firmware_test(cpu.Nehalem CPU Nehalem BOOT ${BOTH}
  EXPECT_LINE "Brand String = Intel Core i7 9xx (Nehalem Class Core i7)"
              "  Family = 6  Model = 1A  Stepping = 3"
  EXPECT_FIELD MaximumLeaf=B)

tarvik_firmware_test(cpu.Opteron_G1 CPU Opteron_G1 BOOT ${BOTH}
  EXPECT_LINE "  Signature = AuthenticAMD" "Brand String = AMD Opteron 240 (Gen 1 Class Opteron)"
  EXPECT_FIELD MaximumLeaf=5)

tarvik_firmware_test(cpu.Denverton CPU Denverton BOOT ${BOTH}
  EXPECT_LINE "Brand String = Intel Atom Processor (Denverton)"
              "CPUID_INTEL_PROCESSOR_TRACE (Leaf 00000014, Sub-Leaf 00000000)"
  EXPECT_FIELD MaximumLeaf=15)

tarvik_firmware_test(cpu.Snowridge CPU Snowridge BOOT ${BOTH}
  EXPECT_LINE "Brand String = Intel Atom Processor (SnowRidge)"
  EXPECT_FIELD MaximumLeaf=1B)

# Every identity value set on the command line: vendor, brand, family above
# 0x0F (base 0x0F plus extended), both leaf limits.
tarvik_firmware_test(cpu.custom-identity
  CPU "EPYC-Rome,vendor=TarvikEmuCPU,model-id=Tarvik Emulated Processor,family=0x19,model=0x21,stepping=2,level=0x10,xlevel=0x80000004"
  BOOT ${BOTH}
  EXPECT_LINE "  Signature = TarvikEmuCPU" "Brand String = Tarvik Emulated Processor"
              "  Family = 19  Model = 21  Stepping = 2"
              "  EAX:00000010  EBX:76726154  ECX:55504375  EDX:6D456B69"
  EXPECT_FIELD MaximumLeaf=10 MaximumExtendedFunction=80000004 FamilyId=F ExtendedFamilyId=A)

# Extended limit 0x80000003: the brand string ends after the 32 bytes of the
# two leaves queried; nothing of the stack shows after them.
tarvik_firmware_test(cpu.brand-cut-at-80000003
  CPU "Skylake-Client,xlevel=0x80000003,model-id=Thirty-two bytes of brand text..and the rest"
  BOOT ${BOTH}
  EXPECT_LINE "Brand String = Thirty-two bytes of brand text.."
  EXPECT_FIELD MaximumExtendedFunction=80000003)

# Vendor and brand bytes that would break lines, forge a header or drive the
# terminal print as "?". (\\x5b is "[", which a CMake list cannot hold unpaired.)
tarvik_firmware_test(cpu.hostile-text UNESCAPE
  CPU "Skylake-Client,vendor=Tar\\tvik\\rCPU\\n,model-id=\\x1b\\x5b2JEvil\\tCPU\\r\\nCPUID_SIGNATURE (Leaf 00000000)"
  BOOT ${BOTH}
  EXPECT_LINE "  Signature = Tar?vik?CPU?" "Brand String = ?\\x5b2JEvil?CPU??CPUID_SIGNATURE (Leaf 00000000)")

# tarvik.efi -l: the report as without -l (the same as the boot manager's),
# then the further leaves, X64 and IA32 alike. Skylake-Server with two dies
# raises the basic limit to 0x1F and fills leaf 0x1F (SMT, core, die); EPYC
# answers 0x80000005, 0x8000000A and the caches of 0x8000001D; both run under
# QEMU's hypervisor leaf "TCGTCGTCGTCG". QEMU's leaf 0x1C changes between
# runs under TCG and is left out of the comparison.
tarvik_firmware_test(leaves.Skylake-Server-dies CPU Skylake-Server SMP 4,sockets=1,dies=2,cores=2
  BOOT X64:boot-manager X64:shell-leaves IA32:shell-leaves
  EXPECT_FIELD MaximumLeaf=1F
  EXPECT_FURTHER_LINE "CPUID_V2_EXTENDED_TOPOLOGY (Leaf 0000001F, Sub-Leaf 00000002)"
                      "  EAX:00000002  EBX:00000004  ECX:00000502  EDX:00000000"
                      "CPUID_HYPERVISOR_SIGNATURE (Leaf 40000000)"
                      "  EAX:40000001  EBX:54474354  ECX:43544743  EDX:47435447")

tarvik_firmware_test(leaves.EPYC CPU EPYC BOOT X64:boot-manager X64:shell-leaves IA32:shell-leaves
  EXPECT_LINE "  Signature = AuthenticAMD"
  EXPECT_FURTHER_LINE "CPUID_EXTENDED_L1_CACHE_TLB_INFO (Leaf 80000005)" "CPUID_SVM_FEATURES (Leaf 8000000A)"
                      "CPUID_CACHE_TOPOLOGY (Leaf 8000001D, Sub-Leaf 00000003)")

# The check (tarvik.efi -l -c) on two QEMU settings that contradict
# themselves on purpose: AVX2 and FMA without AVX; AVX without XSAVE or its
# state. Each image's section is the one the Linux tool prints for the
# report read back; with -a over two processors, each finding names both.
tarvik_firmware_test(check.Haswell-avx-off CPU Haswell,avx=off BOOT X64:shell-check IA32:shell-check
  EXPECT_CHECK "Check: x86-64-v2, 2 findings" "  Lacks for x86-64-v3: avx" "  requires: fma without avx"
               "  requires: avx2 without avx")
tarvik_firmware_test(check.Haswell-avx-off-smp CPU Haswell,avx=off SMP 2 BOOT X64:shell-all-check IA32:shell-all-check
  EXPECT_CHECK "Check: x86-64-v2, 2 findings" "  Lacks for x86-64-v3: avx"
               "  requires: fma without avx on processors 0-1" "  requires: avx2 without avx on processors 0-1")
tarvik_firmware_test(check.Skylake-Client-xsave-off CPU Skylake-Client,xsave=off BOOT X64:shell-check IA32:shell-check
  EXPECT_CHECK "Check: x86-64-v3, 2 findings" "  Lacks for x86-64-v4: avx512f avx512bw avx512cd avx512dq avx512vl"
               "  requires: avx without xsave" "  xsave: avx without XCR0 component 2")

# Models without long mode boot only the IA32 firmware: boot manager and shell.
set(IA32_ONLY IA32:boot-manager IA32:shell)
tarvik_firmware_test(cpu.pentium3 CPU pentium3 BOOT ${IA32_ONLY}
  EXPECT_LINE "  Family = 6  Model = 7  Stepping = 3" "Brand String = "
  EXPECT_FIELD MaximumLeaf=3 MaximumExtendedFunction=0)

tarvik_firmware_test(cpu.coreduo CPU coreduo BOOT ${IA32_ONLY}
  EXPECT_LINE "Brand String = Genuine Intel(R) CPU           T2600  @ 2.16GHz"
              "  Family = 6  Model = E  Stepping = 8"
  EXPECT_FIELD MaximumLeaf=A)

# Basic limit 2: leaf 0x03 prints its header and nothing else.
tarvik_firmware_test(cpu.athlon CPU athlon BOOT ${IA32_ONLY}
  EXPECT_LINE "  Signature = AuthenticAMD" "CPUID_SERIAL_NUMBER (Leaf 00000003)"
  EXPECT_FIELD MaximumLeaf=2)

# Secure Boot enforced (X64, Debian's test keys enrolled), the disk image as a
# USB stick: signed with the test key by scripts/sign.sh it prints the report
# of the unsigned stick on OVMF without Secure Boot; unsigned, or signed with
# another key, it is refused. The IA32 signatures are checked with sbverify.
if(TARGET tarvik)
  add_test(NAME firmware.secure-boot COMMAND ${TARVIK_PYTHON3} ${CMAKE_CURRENT_SOURCE_DIR}/firmware/secure_boot_check.py
           --source-dir ${CMAKE_SOURCE_DIR} --build-dir ${CMAKE_BINARY_DIR} --log-dir ${FIRMWARE_LOGS}/secure-boot
           --timeout ${FIRMWARE_BOOT_TIMEOUT} --host-tool $<TARGET_FILE:tarvik>)
  set_tests_properties(firmware.secure-boot PROPERTIES LABELS firmware PROCESSORS 4 TIMEOUT 400)
endif()

# The UEFI shell's help from the manuals on the disk image: tarvik.efi -?
# and help tarvik (X64), tarvik-ia32.efi -? and help tarvik-ia32 (IA32), and
# help's -verbose, -usage and -section, as docs/firmware.md says.
if(TARGET tarvik)
  add_test(NAME firmware.shell-manual COMMAND ${TARVIK_PYTHON3} ${CMAKE_CURRENT_SOURCE_DIR}/firmware/shell_manual_check.py
           --build-dir ${CMAKE_BINARY_DIR} --host-tool $<TARGET_FILE:tarvik> --log-dir ${FIRMWARE_LOGS}/shell-manual
           --timeout ${FIRMWARE_BOOT_TIMEOUT})
  set_tests_properties(firmware.shell-manual PROPERTIES LABELS firmware PROCESSORS 2 TIMEOUT 300)
endif()

# The boot stick's saved report drawn by the real lstopo through tarvik
# --hwloc (tests/firmware/hwloc_stick_check.py): two packages of two cores
# of two threads, and one package of four cores, X64 and IA32.
add_test(NAME firmware.stick-hwloc COMMAND ${TARVIK_PYTHON3} ${CMAKE_CURRENT_SOURCE_DIR}/firmware/hwloc_stick_check.py
         --build-dir ${CMAKE_BINARY_DIR} --log-dir ${FIRMWARE_LOGS}/stick-hwloc --arch X64 --arch IA32
         --timeout ${FIRMWARE_BOOT_TIMEOUT} --host-tool $<TARGET_FILE:tarvik>)
set_tests_properties(firmware.stick-hwloc PROPERTIES LABELS firmware PROCESSORS 4 TIMEOUT 400 SKIP_RETURN_CODE 77)

# The speculation section after the report (after the machine state, before
# the logical processors section), alike in both images: from the boot stick
# (disk), whose file the Linux tool reads back from its Raw answers to the
# same console lines, the section among them; from the shell (tarvik.efi -s,
# -a -m -s), read back by the Linux tool as saved. TCG offers none of the control bits
# (QEMU drops +spec-ctrl, +ssbd, +md-clear, +stibp, +ibpb, +amd-ssbd and
# +arch-capabilities with a warning) nor IA32_ARCH_CAPABILITIES, so the
# lines are those of the features TCG does offer: rdrand, avx, no rtm.
# The Intel model: taa is not affected as no rtm and (with no
# arch_capabilities) no TSX_CTRL_MSR prove it; rdrand and avx keep srbds and
# gds open.
tarvik_firmware_test(speculation.Skylake-Client CPU Skylake-Client,+spec-ctrl,+ssbd,+md-clear
  BOOT X64:disk IA32:disk
  EXPECT_SPECULATION "  Under a hypervisor: each bit is what the hypervisor shows."
  "  meltdown: unknown from the bits"
  "  spectre_v2: unknown from the bits"
  "  ssb: unknown from the bits"
  "  l1tf: unknown from the bits"
  "  mds: unknown from the bits"
  "  taa: not affected (!rtm !TSX_CTRL_MSR)"
  "  mmio: unknown from the bits"
  "  srbds: unknown from the bits"
  "  retbleed: unknown from the bits"
  "  gds: unknown from the bits"
  "  rfds: unknown from the bits"
  "  bhi: unknown from the bits"
  "  bhi_cross_mode: unknown from the bits"
  "  pbrsb: unknown from the bits"
  "  itlb_multihit: unknown from the bits"
  "  its: unknown from the bits"
  "  mcdt: unknown from the bits")
# The AMD models: the amd and both rows; 0x80000021 is past their maximum.
set(SPECULATION_TCG_AMD "  Under a hypervisor: each bit is what the hypervisor shows."
  "  spectre_v2: unknown from the bits"
  "  ssb: unknown from the bits"
  "  retbleed: unknown from the bits"
  "  srso: unknown from the bits"
  "  srso_user_kernel: unknown from the bits"
  "  tsa: unknown from the bits")
tarvik_firmware_test(speculation.EPYC-Rome CPU EPYC-Rome,+ibpb,+amd-ssbd BOOT X64:disk IA32:disk
  EXPECT_SPECULATION ${SPECULATION_TCG_AMD})
tarvik_firmware_test(speculation.max CPU max BOOT X64:shell-speculation IA32:shell-all-machine-speculation
  EXPECT_SPECULATION ${SPECULATION_TCG_AMD})
