#!/bin/sh
# Each program given imports only DLLs that every Windows 10 has: a program
# that needs a DLL we do not ship fails on Windows while Wine, which carries
# builtin copies of many (zlib1.dll among them), runs it.
# Usage: tests/windows/system-dlls.sh PROGRAM.exe...
set -eu
system="advapi32 authz bcrypt comdlg32 crypt32 d3d9 d3d11 dwmapi dwrite dxgi gdi32 imm32 kernel32 msvcrt netapi32 ole32
oleaut32 secur32 shcore shell32 shlwapi user32 userenv uxtheme version winhttp winmm ws2_32 wtsapi32"
status=0
for program in "$@"; do
    for dll in $(x86_64-w64-mingw32-objdump -p "$program" | sed -n 's/^\tDLL Name: //p' | tr 'A-Z' 'a-z'); do
        name=${dll%.dll}
        case " $(echo $system) " in
            *" $name "*) continue ;;
        esac
        # The API sets are the system's own names for parts of it.
        case $name in api-ms-win-*) continue ;; esac
        echo "system-dlls: $(basename "$program") needs $dll, which Windows does not have" >&2
        status=1
    done
done
exit $status
