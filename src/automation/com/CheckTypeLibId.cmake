# cmake -DTLB=file.tlb -DEXPECTED={GUID} -P CheckTypeLibId.cmake
#
# Reads the library identity out of a compiled type library (MSFT format) and fails
# when it is not the expected one. widl has been seen to write a damaged identity
# for some orderings of the library block, and a type library registered under the
# wrong identity breaks every host that binds to it, so the build checks it.
cmake_minimum_required(VERSION 3.20)

if(NOT TLB OR NOT EXPECTED)
  message(FATAL_ERROR "usage: cmake -DTLB=file.tlb -DEXPECTED={GUID} -P CheckTypeLibId.cmake")
endif()

file(READ "${TLB}" hex HEX)

# Little-endian unsigned integer of `size` bytes at byte `offset`.
function(read_le out offset size)
  math(EXPR start "${offset} * 2")
  math(EXPR length "${size} * 2")
  string(SUBSTRING "${hex}" ${start} ${length} bytes)
  set(value "")
  math(EXPR last "${size} - 1")
  foreach(i RANGE ${last} 0 -1)
    math(EXPR at "${i} * 2")
    string(SUBSTRING "${bytes}" ${at} 2 byte)
    string(APPEND value "${byte}")
  endforeach()
  math(EXPR value "0x${value}" OUTPUT_FORMAT DECIMAL)
  set(${out} ${value} PARENT_SCOPE)
endfunction()

function(read_hex out offset size)
  math(EXPR start "${offset} * 2")
  math(EXPR length "${size} * 2")
  string(SUBSTRING "${hex}" ${start} ${length} bytes)
  set(${out} ${bytes} PARENT_SCOPE)
endfunction()

read_le(magic 0 4)
math(EXPR msft "0x5446534D")  # "MSFT"
if(NOT magic EQUAL msft)
  message(FATAL_ERROR "${TLB} is not a type library in MSFT format")
endif()
read_le(posguid 8 4)
read_le(varflags 20 4)
read_le(typeinfos 32 4)

# Header (0x54 bytes), an optional help-DLL offset, the typeinfo offset table, then
# the segment directory of 16-byte entries; the sixth segment is the GUID table.
set(offset 84)
math(EXPR helpdll "${varflags} & 256")
if(helpdll)
  math(EXPR offset "${offset} + 4")
endif()
math(EXPR directory "${offset} + 4 * ${typeinfos}")
math(EXPR guidSegment "${directory} + 16 * 5")
read_le(guidTable ${guidSegment} 4)
math(EXPR at "${guidTable} + ${posguid}")

# A GUID is stored as Data1 (4 bytes LE), Data2, Data3 (2 bytes LE each), Data4 (8 bytes).
read_le(d1 ${at} 4)
math(EXPR at2 "${at} + 4")
read_le(d2 ${at2} 2)
math(EXPR at3 "${at} + 6")
read_le(d3 ${at3} 2)
math(EXPR at4 "${at} + 8")
read_hex(d4 ${at4} 8)
math(EXPR d1 "${d1}" OUTPUT_FORMAT HEXADECIMAL)
math(EXPR d2 "${d2}" OUTPUT_FORMAT HEXADECIMAL)
math(EXPR d3 "${d3}" OUTPUT_FORMAT HEXADECIMAL)
string(REGEX REPLACE "^0x" "" d1 "${d1}")
string(REGEX REPLACE "^0x" "" d2 "${d2}")
string(REGEX REPLACE "^0x" "" d3 "${d3}")
foreach(part d1 d2 d3)
  set(width 8)
  if(NOT part STREQUAL "d1")
    set(width 4)
  endif()
  string(LENGTH "${${part}}" len)
  while(len LESS width)
    set(${part} "0${${part}}")
    string(LENGTH "${${part}}" len)
  endwhile()
endforeach()
string(SUBSTRING "${d4}" 0 4 d4a)
string(SUBSTRING "${d4}" 4 12 d4b)
string(TOUPPER "{${d1}-${d2}-${d3}-${d4a}-${d4b}}" found)
string(TOUPPER "${EXPECTED}" expected)
if(NOT found STREQUAL expected)
  message(FATAL_ERROR "${TLB}: library identity is ${found}, expected ${expected}")
endif()
