# SPDX-License-Identifier: Zlib
# Included by CTest as it starts, after the variables the generated
# cases.cmake sets beside it: brelt_kernel_cases(KERNEL BUILD NAME FOLDER)
# registers NAME.Suite.Case for each case the case program lists for the
# build described in FOLDER, each reading its outcome from KERNEL's boot.
function(brelt_kernel_cases kernel build name folder)
  execute_process(COMMAND ${cases} --gtest_list_tests --gtest_filter=${filter}
    WORKING_DIRECTORY ${folder} OUTPUT_VARIABLE listed ERROR_VARIABLE listed
    RESULT_VARIABLE status)
  if(NOT status EQUAL 0)
    add_test(${name}.cases ${CMAKE_COMMAND} -E echo "cannot list the cases: ${listed}")
    set_tests_properties(${name}.cases PROPERTIES WILL_FAIL ON)
    return()
  endif()
  string(REPLACE "\n" ";" lines "${listed}")
  set(suite "")
  foreach(line IN LISTS lines)
    if(line MATCHES "^([^ ]+)\\.( |$)")
      set(suite ${CMAKE_MATCH_1})
    elseif(line MATCHES "^  ([^ ]+)")
      set(case ${suite}.${CMAKE_MATCH_1})
      add_test(${name}.${case} ${check_sh} ${name}.${case}
        python3 ${result} ${case} ${out}/${kernel}/run ${build})
      set_tests_properties(${name}.${case} PROPERTIES FIXTURES_REQUIRED kernel-${kernel}
        SKIP_RETURN_CODE 77 TIMEOUT 60)
    endif()
  endforeach()
endfunction()
