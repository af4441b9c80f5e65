# 64-bit Windows: the same sources built for x64, so the tests can run under
# wine64 on machines whose kernel cannot execute 32-bit code.
set(TAVRIN_MINGW_TRIPLE x86_64-w64-mingw32)
set(CMAKE_SYSTEM_PROCESSOR x86_64)
include(${CMAKE_CURRENT_LIST_DIR}/MingwToolchain.cmake)
