# 32-bit Windows (the shipped edition). Usage:
#   cmake -G Ninja -DCMAKE_TOOLCHAIN_FILE=cmake/toolchain-i686-w64-mingw32.cmake ...
set(TAVRIN_MINGW_TRIPLE i686-w64-mingw32)
set(CMAKE_SYSTEM_PROCESSOR i686)
# GCC's identical code folding may merge an empty member function (thiscall:
# the callee pops its argument) with an empty free function or lambda invoker
# of the same shape (cdecl: the caller pops), since on i686 their bodies are
# not the same code at all; a call through the wrong one leaves the stack off
# by the argument's size. x86_64 has one calling convention, so only this
# build turns the folding off.
set(CMAKE_C_FLAGS_INIT "-fno-ipa-icf")
set(CMAKE_CXX_FLAGS_INIT "-fno-ipa-icf")
include(${CMAKE_CURRENT_LIST_DIR}/MingwToolchain.cmake)
