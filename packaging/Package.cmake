# What `cmake --install` puts in place and `make package` ships as a Debian
# package (CPack, DEB generator): the programs in nptest_programs in bin/,
# every manual page in man/ compressed in share/man/man1, and README, the
# operator's guides, copyright and changelog in share/doc/nptest. The package's version is the
# project's; its dependencies come from dpkg-shlibdeps over the programs.
include(GNUInstallDirs)

install(TARGETS ${nptest_programs} RUNTIME DESTINATION ${CMAKE_INSTALL_BINDIR})

# Manual pages and the changelog are installed compressed the way Debian
# wants them: gzip -9n, no name or time stamp inside, so equal input gives
# an equal package.
set(nptest_compressed)
function(nptest_gzip source output)
  add_custom_command(OUTPUT ${output}
    COMMAND sh -c "gzip -9n -c \"$1\" > \"$2\"" gzip ${source} ${output}
    DEPENDS ${source}
    VERBATIM)
  set(nptest_compressed ${nptest_compressed} ${output} PARENT_SCOPE)
endfunction()

# Every page in man/ is shipped; @PROJECT_VERSION@ in a page becomes the
# version. The pages as built are in NPTEST_MAN_PAGES, for the tests.
file(GLOB nptest_man_sources CONFIGURE_DEPENDS ${PROJECT_SOURCE_DIR}/man/*.1)
set(NPTEST_MAN_PAGES)
foreach(source ${nptest_man_sources})
  get_filename_component(name ${source} NAME)
  set(page ${PROJECT_BINARY_DIR}/man/${name})
  configure_file(${source} ${page} @ONLY)
  list(APPEND NPTEST_MAN_PAGES ${page})
  nptest_gzip(${page} ${page}.gz)
  install(FILES ${page}.gz DESTINATION ${CMAKE_INSTALL_MANDIR}/man1)
endforeach()

# The changelog's one entry is this version, dated when the tree was
# configured (or at SOURCE_DATE_EPOCH when that is set).
set(NPTEST_MAINTAINER "nptest developers <nptest@example.org>" CACHE STRING
    "Maintainer of the Debian package (name <address>), also in its changelog")
string(TIMESTAMP NPTEST_CHANGELOG_DATE "%a, %d %b %Y %H:%M:%S +0000" UTC)
configure_file(${PROJECT_SOURCE_DIR}/packaging/changelog.in ${PROJECT_BINARY_DIR}/packaging/changelog @ONLY)
nptest_gzip(${PROJECT_BINARY_DIR}/packaging/changelog ${PROJECT_BINARY_DIR}/packaging/changelog.gz)

add_custom_target(nptest_docs ALL DEPENDS ${nptest_compressed})

install(FILES README.md packaging/copyright ${PROJECT_BINARY_DIR}/packaging/changelog.gz
        DESTINATION ${CMAKE_INSTALL_DOCDIR})
# The operator's guides, where the README's links find them.
install(FILES docs/operating.md docs/fanout.md DESTINATION ${CMAKE_INSTALL_DOCDIR}/docs)

set(CPACK_GENERATOR DEB)
set(CPACK_PACKAGE_NAME nptest)
set(CPACK_PACKAGE_VENDOR "nptest developers")
set(CPACK_PACKAGE_CONTACT "${NPTEST_MAINTAINER}")
set(CPACK_PACKAGE_DESCRIPTION_SUMMARY "file throughput of workstations on a shared network file server")
set(CPACK_PACKAGE_DESCRIPTION "nptest measures the file throughput that workstations get from a shared
network file server. Several workstations run it at the same time in the
same shared directory and coordinate through one small file there, guarded
by a byte-range lock; each reads or writes its own test file, and every
station shows its own speed, the aggregate and the average. Every run is
kept in a results log in the shared directory, which nptest-report shows as
a table or as a page with plots.")
set(CPACK_PACKAGING_INSTALL_PREFIX /usr)
set(CPACK_STRIP_FILES TRUE)
set(CPACK_INSTALL_DEFAULT_DIRECTORY_PERMISSIONS
    OWNER_READ OWNER_WRITE OWNER_EXECUTE GROUP_READ GROUP_EXECUTE WORLD_READ WORLD_EXECUTE)
set(CPACK_DEBIAN_FILE_NAME DEB-DEFAULT)
set(CPACK_DEBIAN_PACKAGE_MAINTAINER "${NPTEST_MAINTAINER}")
set(CPACK_DEBIAN_PACKAGE_SECTION net)
set(CPACK_DEBIAN_PACKAGE_PRIORITY optional)
set(CPACK_DEBIAN_PACKAGE_SHLIBDEPS ON)
# nptest-report --html draws its plots with gnuplot.
set(CPACK_DEBIAN_PACKAGE_RECOMMENDS gnuplot-nox)
include(CPack)
