# The vector kernels on Windows. Debian ships Highway's headers but no
# library built for MinGW-w64, and run-time dispatch needs that library; so
# the kernels are compiled for one instruction set, the one the build names:
# SSE4 by default (SSE4.2 with CLMUL and AES), AVX2 (with BMI2, FMA and F16C)
# or scalar (Highway's emulated vectors). PICTRA_NOVECTOR=1 still selects
# the scalar references at run time.
set(PICTRA_WINDOWS_SIMD "SSE4" CACHE STRING "Instruction set of the Windows build's vector kernels: SSE4, AVX2 or scalar")
set_property(CACHE PICTRA_WINDOWS_SIMD PROPERTY STRINGS SSE4 AVX2 scalar)
if(PICTRA_WINDOWS_SIMD STREQUAL "SSE4")
  set(pictra_simd_flags -msse4.2 -mpclmul -maes)
  set(PICTRA_SIMD_TARGETS "baseline" CACHE STRING "" FORCE)
elseif(PICTRA_WINDOWS_SIMD STREQUAL "AVX2")
  set(pictra_simd_flags -mavx2 -mbmi2 -mfma -mf16c -mpclmul -maes)
  set(PICTRA_SIMD_TARGETS "baseline" CACHE STRING "" FORCE)
elseif(PICTRA_WINDOWS_SIMD STREQUAL "scalar")
  set(pictra_simd_flags)
  set(PICTRA_SIMD_TARGETS "scalar" CACHE STRING "" FORCE)
else()
  message(FATAL_ERROR "PICTRA_WINDOWS_SIMD must be SSE4, AVX2 or scalar, not ${PICTRA_WINDOWS_SIMD}")
endif()

# Highway's header folder of the build machine, seen alone (its neighbours in
# /usr/include are the build machine's C library, not the target's).
set(PICTRA_HWY_INCLUDE_DIR "/usr/include" CACHE PATH "Folder holding Highway's hwy/ headers")
if(NOT EXISTS "${PICTRA_HWY_INCLUDE_DIR}/hwy/highway.h")
  message(FATAL_ERROR "Highway's headers not found in ${PICTRA_HWY_INCLUDE_DIR} (Debian: libhwy-dev)")
endif()
set(pictra_hwy_dir "${CMAKE_BINARY_DIR}/hwy-headers")
file(MAKE_DIRECTORY "${pictra_hwy_dir}")
file(CREATE_LINK "${PICTRA_HWY_INCLUDE_DIR}/hwy" "${pictra_hwy_dir}/hwy" SYMBOLIC)
add_library(hwy::hwy INTERFACE IMPORTED)
set_target_properties(hwy::hwy PROPERTIES
  INTERFACE_INCLUDE_DIRECTORIES "${pictra_hwy_dir}"
  INTERFACE_COMPILE_OPTIONS "${pictra_simd_flags}"
  # No library to ask which sets the processor has: the tests run the one.
  INTERFACE_COMPILE_DEFINITIONS "PICTRA_HWY_HEADERS_ONLY=1")
message(STATUS "Windows vector kernels: ${PICTRA_WINDOWS_SIMD}, one set, no run-time dispatch")
