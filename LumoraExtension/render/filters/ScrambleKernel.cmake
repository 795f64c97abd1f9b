# Writes the scrambled form of a kernel text (each byte plus the repeated key's byte, in
# 8-bit arithmetic) as a C array, so that the plain text never ships with the program.
function(lumora_scramble_kernel input key variable output)
  file(READ "${input}" hex HEX)
  string(LENGTH "${hex}" hexlength)
  math(EXPR length "${hexlength} / 2")
  string(HEX "${key}" keyhex)
  string(LENGTH "${key}" keylength)
  set(bytes "")
  if(length GREATER 0)
    math(EXPR last "${length} - 1")
    foreach(i RANGE ${last})
      math(EXPR at "${i} * 2")
      string(SUBSTRING "${hex}" ${at} 2 plain)
      math(EXPR k "(${i} % ${keylength}) * 2")
      string(SUBSTRING "${keyhex}" ${k} 2 keybyte)
      math(EXPR p "0x${plain}")
      if(p GREATER 127)
        message(FATAL_ERROR "${input}: kernel texts must be ASCII (byte ${i})")
      endif()
      math(EXPR v "(0x${plain} + 0x${keybyte}) % 256" OUTPUT_FORMAT HEXADECIMAL)
      string(APPEND bytes "${v},")
    endforeach()
  endif()
  file(CONFIGURE OUTPUT "${output}" CONTENT
"// Generated from ${input}; do not edit.
static const char ${variable}Key[] = \"${key}\";
static const unsigned char ${variable}[] = {${bytes}0};
static const int ${variable}Length = ${length};
")
  set_property(DIRECTORY APPEND PROPERTY CMAKE_CONFIGURE_DEPENDS "${input}")
endfunction()
