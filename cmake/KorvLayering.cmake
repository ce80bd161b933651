# korv_write_layering_targets(): every target of the tree with its source
# folder, whether only test code makes it, and what it links, one a line
# (tab-separated) in <build>/layering-targets.tsv, for the layering check.
function(korv_layering_collect dir out)
  set(lines "")
  get_property(targets DIRECTORY ${dir} PROPERTY BUILDSYSTEM_TARGETS)
  foreach(t ${targets})
    get_target_property(type ${t} TYPE)
    get_target_property(sdir ${t} SOURCE_DIR)
    set(links "")
    if(NOT type STREQUAL "INTERFACE_LIBRARY")
      get_target_property(l ${t} LINK_LIBRARIES)
      if(l)
        list(APPEND links ${l})
      endif()
    endif()
    get_target_property(il ${t} INTERFACE_LINK_LIBRARIES)
    if(il)
      list(APPEND links ${il})
    endif()
    set(test 1)
    if(NOT type STREQUAL "INTERFACE_LIBRARY" AND NOT type STREQUAL "UTILITY")
      get_target_property(srcs ${t} SOURCES)
      set(test 0)
      if(srcs)
        set(test 1)
        foreach(s ${srcs})
          if(NOT IS_ABSOLUTE "${s}")
            set(s "${sdir}/${s}")
          endif()
          if(NOT s MATCHES "/(tests|testsupport)/" AND NOT s MATCHES "^\\$<")
            set(test 0)
            break()
          endif()
        endforeach()
      endif()
    elseif(type STREQUAL "INTERFACE_LIBRARY")
      set(test 0)
    endif()
    if(type STREQUAL "UTILITY")
      continue()
    endif()
    list(REMOVE_DUPLICATES links)
    string(REPLACE ";" "\t" links "${links}")
    string(APPEND lines "${t}\t${sdir}\t${test}\t${links}\n")
  endforeach()
  get_property(subs DIRECTORY ${dir} PROPERTY SUBDIRECTORIES)
  foreach(s ${subs})
    korv_layering_collect(${s} sub)
    string(APPEND lines "${sub}")
  endforeach()
  set(${out} "${lines}" PARENT_SCOPE)
endfunction()

function(korv_write_layering_targets)
  korv_layering_collect(${CMAKE_SOURCE_DIR} lines)
  file(WRITE ${CMAKE_BINARY_DIR}/layering-targets.tsv "${lines}")
  if(KORV_BUILD_TESTS)
    find_package(Python3 COMPONENTS Interpreter)
    if(Python3_FOUND)
      # An upward include or link fails the test, naming the file and the rule.
      korv_add_test(NAME layering TIMEOUT 1800
        COMMAND ${Python3_EXECUTABLE} ${CMAKE_SOURCE_DIR}/cmake/layering.py ${CMAKE_BINARY_DIR} --fatal)
      korv_add_test(NAME layering_self_test TIMEOUT 300
        COMMAND ${Python3_EXECUTABLE} ${CMAKE_SOURCE_DIR}/cmake/layering.py --self-test)
      # No two members of a family of the monitor-settings code are copies.
      korv_add_test(NAME copies TIMEOUT 120
        COMMAND ${Python3_EXECUTABLE} ${CMAKE_SOURCE_DIR}/cmake/copies.py ${CMAKE_SOURCE_DIR})
      korv_add_test(NAME copies_self_test TIMEOUT 120
        COMMAND ${Python3_EXECUTABLE} ${CMAKE_SOURCE_DIR}/cmake/copies.py --self-test)
      set_tests_properties(layering layering_self_test copies copies_self_test PROPERTIES LABELS layering)
      set_tests_properties(layering PROPERTIES FIXTURES_REQUIRED korv_treefacts)
      # No program writes the installation's settings around the store layer.
      korv_add_test(NAME storelayer TIMEOUT 1800
        COMMAND ${Python3_EXECUTABLE} ${CMAKE_SOURCE_DIR}/cmake/storelayer.py ${CMAKE_BINARY_DIR} ${CMAKE_SOURCE_DIR})
      korv_add_test(NAME storelayer_self_test TIMEOUT 300
        COMMAND ${Python3_EXECUTABLE} ${CMAKE_SOURCE_DIR}/cmake/storelayer.py --self-test)
      set_tests_properties(storelayer storelayer_self_test PROPERTIES LABELS "layering;classlib")
      set_tests_properties(storelayer PROPERTIES FIXTURES_REQUIRED korv_treefacts)
      # The tree as the compiler reads it, for the checks of calls: every
      # production unit of compile_commands.json parsed once by libclang
      # into the cache under the build folder (a unit again only when its
      # command or a file it includes changed); the checks read the cache.
      # The parsers at once are as many as its memory bound holds (clangscan's
      # PARSER_MIB each and MAIN_MIB beside), eight, on any machine.
      korv_add_test(NAME treefacts TIMEOUT 1800 PROCESSORS 8 MEMORY_MIB 3500
        MEMORY_REASON "eight libclang parsers at once, up to 400 MiB each, and the scan's own 300 MiB"
        COMMAND ${Python3_EXECUTABLE} ${CMAKE_SOURCE_DIR}/cmake/clangscan.py ${CMAKE_BINARY_DIR} ${CMAKE_SOURCE_DIR})
      set_tests_properties(treefacts PROPERTIES LABELS "layering" FIXTURES_SETUP korv_treefacts)
      # No production code converts text by a form that can write '?'.
      korv_add_test(NAME conversions TIMEOUT 1800
        COMMAND ${Python3_EXECUTABLE} ${CMAKE_SOURCE_DIR}/cmake/conversions.py ${CMAKE_BINARY_DIR} ${CMAKE_SOURCE_DIR})
      korv_add_test(NAME conversions_self_test TIMEOUT 300
        COMMAND ${Python3_EXECUTABLE} ${CMAKE_SOURCE_DIR}/cmake/conversions.py --self-test)
      set_tests_properties(conversions conversions_self_test PROPERTIES LABELS "layering;platform")
      set_tests_properties(conversions PROPERTIES FIXTURES_REQUIRED korv_treefacts)
      # A mail header's encoded words come from the codec's field encoders,
      # which never cover an address.
      korv_add_test(NAME encodedwords TIMEOUT 1800
        COMMAND ${Python3_EXECUTABLE} ${CMAKE_SOURCE_DIR}/cmake/encodedwords.py ${CMAKE_BINARY_DIR} ${CMAKE_SOURCE_DIR})
      korv_add_test(NAME encodedwords_self_test TIMEOUT 300
        COMMAND ${Python3_EXECUTABLE} ${CMAKE_SOURCE_DIR}/cmake/encodedwords.py --self-test)
      set_tests_properties(encodedwords encodedwords_self_test PROPERTIES LABELS "layering;platform;mail")
      # Every stored text is read through the codec's one reader: no file is
      # decoded by a rule of its own.
      korv_add_test(NAME onereader TIMEOUT 120
        COMMAND ${Python3_EXECUTABLE} ${CMAKE_SOURCE_DIR}/cmake/onereader.py ${CMAKE_SOURCE_DIR})
      korv_add_test(NAME onereader_self_test TIMEOUT 120
        COMMAND ${Python3_EXECUTABLE} ${CMAKE_SOURCE_DIR}/cmake/onereader.py --self-test)
      set_tests_properties(onereader onereader_self_test PROPERTIES LABELS "layering;platform;mail;webconsole")
      set_tests_properties(encodedwords PROPERTIES FIXTURES_REQUIRED korv_treefacts)
      # The request records' text fields are read and written through the
      # record library alone, in their one stored form.
      korv_add_test(NAME recordtext TIMEOUT 1800
        COMMAND ${Python3_EXECUTABLE} ${CMAKE_SOURCE_DIR}/cmake/recordtext.py ${CMAKE_BINARY_DIR} ${CMAKE_SOURCE_DIR})
      korv_add_test(NAME recordtext_self_test TIMEOUT 300
        COMMAND ${Python3_EXECUTABLE} ${CMAKE_SOURCE_DIR}/cmake/recordtext.py --self-test)
      set_tests_properties(recordtext recordtext_self_test PROPERTIES LABELS "layering;clib;notify")
      set_tests_properties(recordtext PROPERTIES FIXTURES_REQUIRED korv_treefacts)
      # No writer of the installation deletes, renames or streams around the
      # platform's writers, which refuse stores while a restore is pending.
      korv_add_test(NAME rawstores TIMEOUT 1800
        COMMAND ${Python3_EXECUTABLE} ${CMAKE_SOURCE_DIR}/cmake/rawstores.py ${CMAKE_BINARY_DIR} ${CMAKE_SOURCE_DIR})
      korv_add_test(NAME rawstores_self_test TIMEOUT 300
        COMMAND ${Python3_EXECUTABLE} ${CMAKE_SOURCE_DIR}/cmake/rawstores.py --self-test)
      set_tests_properties(rawstores rawstores_self_test PROPERTIES LABELS "layering;backup")
      set_tests_properties(rawstores PROPERTIES FIXTURES_REQUIRED korv_treefacts)
      # A disk's space is read through the platform's one reading, as df counts it.
      korv_add_test(NAME diskspace TIMEOUT 1800 MEMORY_MIB 2048
        MEMORY_REASON "the uses of the whole tree, read from the parsed units"
        COMMAND ${Python3_EXECUTABLE} ${CMAKE_SOURCE_DIR}/cmake/diskspace.py ${CMAKE_BINARY_DIR} ${CMAKE_SOURCE_DIR})
      korv_add_test(NAME diskspace_self_test TIMEOUT 300
        COMMAND ${Python3_EXECUTABLE} ${CMAKE_SOURCE_DIR}/cmake/diskspace.py --self-test)
      set_tests_properties(diskspace diskspace_self_test PROPERTIES LABELS "layering;platform;monitors")
      set_tests_properties(diskspace PROPERTIES FIXTURES_REQUIRED korv_treefacts)
      # Each mail protocol's client dialogue is spoken by its core alone.
      korv_add_test(NAME dialogues TIMEOUT 1800
        COMMAND ${Python3_EXECUTABLE} ${CMAKE_SOURCE_DIR}/cmake/dialogues.py ${CMAKE_BINARY_DIR} ${CMAKE_SOURCE_DIR})
      korv_add_test(NAME dialogues_self_test TIMEOUT 300
        COMMAND ${Python3_EXECUTABLE} ${CMAKE_SOURCE_DIR}/cmake/dialogues.py --self-test)
      set_tests_properties(dialogues dialogues_self_test PROPERTIES LABELS "layering;mail;mailmon;mailxfer")
      set_tests_properties(dialogues PROPERTIES FIXTURES_REQUIRED korv_treefacts)
      # The notification block's keys are spelled in its table only.
      korv_add_test(NAME notifykeys TIMEOUT 1800
        COMMAND ${Python3_EXECUTABLE} ${CMAKE_SOURCE_DIR}/cmake/notifykeys.py ${CMAKE_BINARY_DIR} ${CMAKE_SOURCE_DIR})
      korv_add_test(NAME notifykeys_self_test TIMEOUT 300
        COMMAND ${Python3_EXECUTABLE} ${CMAKE_SOURCE_DIR}/cmake/notifykeys.py --self-test)
      set_tests_properties(notifykeys notifykeys_self_test PROPERTIES LABELS "layering;classlib;monitors")
      set_tests_properties(notifykeys PROPERTIES FIXTURES_REQUIRED korv_treefacts)
      # The web console's stores judge a person's text by the key tables' one rule.
      korv_add_test(NAME webtexts TIMEOUT 600
        COMMAND ${Python3_EXECUTABLE} ${CMAKE_SOURCE_DIR}/cmake/webtexts.py ${CMAKE_BINARY_DIR} ${CMAKE_SOURCE_DIR})
      korv_add_test(NAME webtexts_self_test TIMEOUT 300
        COMMAND ${Python3_EXECUTABLE} ${CMAKE_SOURCE_DIR}/cmake/webtexts.py --self-test)
      set_tests_properties(webtexts webtexts_self_test PROPERTIES LABELS "layering;webconsole")
      set_tests_properties(webtexts PROPERTIES FIXTURES_REQUIRED korv_treefacts)
      # Every listening port comes in through the door, TCP and UDP alike.
      korv_add_test(NAME doors TIMEOUT 1800
        COMMAND ${Python3_EXECUTABLE} ${CMAKE_SOURCE_DIR}/cmake/doors.py ${CMAKE_BINARY_DIR} ${CMAKE_SOURCE_DIR})
      korv_add_test(NAME doors_self_test TIMEOUT 300
        COMMAND ${Python3_EXECUTABLE} ${CMAKE_SOURCE_DIR}/cmake/doors.py --self-test)
      set_tests_properties(doors doors_self_test PROPERTIES LABELS "layering;outside")
      set_tests_properties(doors PROPERTIES FIXTURES_REQUIRED korv_treefacts)
      # The service and its line daemons write to each other through the
      # channel layer alone, which never lets the two wait on each other.
      korv_add_test(NAME daemonpipes TIMEOUT 1800
        COMMAND ${Python3_EXECUTABLE} ${CMAKE_SOURCE_DIR}/cmake/daemonpipes.py ${CMAKE_BINARY_DIR} ${CMAKE_SOURCE_DIR})
      korv_add_test(NAME daemonpipes_self_test TIMEOUT 300
        COMMAND ${Python3_EXECUTABLE} ${CMAKE_SOURCE_DIR}/cmake/daemonpipes.py --self-test)
      set_tests_properties(daemonpipes daemonpipes_self_test PROPERTIES LABELS "layering;notify;linedaemon")
      set_tests_properties(daemonpipes PROPERTIES FIXTURES_REQUIRED korv_treefacts)
      # The programs of an idle service tree load no library of a rare road.
      korv_add_test(NAME residentlibs TIMEOUT 1800
        COMMAND ${Python3_EXECUTABLE} ${CMAKE_SOURCE_DIR}/cmake/residentlibs.py ${CMAKE_SOURCE_DIR}
                ${CMAKE_RUNTIME_OUTPUT_DIRECTORY} ${CMAKE_BINARY_DIR})
      korv_add_test(NAME residentlibs_self_test TIMEOUT 300
        COMMAND ${Python3_EXECUTABLE} ${CMAKE_SOURCE_DIR}/cmake/residentlibs.py --self-test)
      set_tests_properties(residentlibs residentlibs_self_test PROPERTIES LABELS "layering;notify")
      set_tests_properties(residentlibs PROPERTIES FIXTURES_REQUIRED korv_treefacts)
    endif()
  endif()
endfunction()
