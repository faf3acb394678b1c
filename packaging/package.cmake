# The Debian package: scripts/package.sh builds it with CPack's DEB generator.
set(CAL_APP_ID org.kvrline.CalibrationStation)
set(CAL_PKG_DIR ${CMAKE_CURRENT_SOURCE_DIR}/packaging)
set(CAL_DOC_DIR share/doc/${CAL_PACKAGE})

# The program as built (stripped on the way), under its installed name.
install(TARGETS calibration RUNTIME DESTINATION bin)
install(CODE "file(RENAME \"\$ENV{DESTDIR}\${CMAKE_INSTALL_PREFIX}/bin/calibration\"
                          \"\$ENV{DESTDIR}\${CMAKE_INSTALL_PREFIX}/bin/${CAL_PACKAGE}\")")
# The line's view for a browser, its service (disabled until configured) and its example.
install(TARGETS kvr-line-view RUNTIME DESTINATION bin)
install(FILES ${CAL_PKG_DIR}/kvr-line-view.service DESTINATION lib/systemd/system)
install(FILES ${CAL_PKG_DIR}/line-view.ini.example DESTINATION ${CAL_DOC_DIR}/examples RENAME line-view.ini)
# The virtual bench the program's --training runs on.
install(TARGETS kvr-bench RUNTIME DESTINATION lib/${CAL_PACKAGE})
install(FILES ${CAL_PKG_DIR}/${CAL_APP_ID}.desktop DESTINATION share/applications)
install(FILES ${CAL_PKG_DIR}/${CAL_APP_ID}.metainfo.xml DESTINATION share/metainfo)
install(FILES ${CAL_PKG_DIR}/icon.svg DESTINATION share/icons/hicolor/scalable/apps RENAME ${CAL_APP_ID}.svg)
install(FILES ${CAL_PKG_DIR}/icon-48.png DESTINATION share/icons/hicolor/48x48/apps RENAME ${CAL_APP_ID}.png)
# The central schema: central.sql includes version 1 and every upgrade beside it.
file(GLOB CAL_SCHEMA_FILES ${CMAKE_CURRENT_SOURCE_DIR}/schema/*.sql)
install(FILES ${CAL_SCHEMA_FILES} DESTINATION share/${CAL_PACKAGE})
install(FILES ${CMAKE_CURRENT_SOURCE_DIR}/README.md ${CAL_PKG_DIR}/copyright DESTINATION ${CAL_DOC_DIR})
# The guides beside it, with their pictures.
file(GLOB CAL_GUIDES ${CMAKE_CURRENT_SOURCE_DIR}/docs/*.md)
install(FILES ${CAL_GUIDES} DESTINATION ${CAL_DOC_DIR})
install(DIRECTORY ${CMAKE_CURRENT_SOURCE_DIR}/docs/images DESTINATION ${CAL_DOC_DIR})
install(FILES ${CAL_PKG_DIR}/Calibration.ini.example DESTINATION ${CAL_DOC_DIR}/examples RENAME Calibration.ini)
# Debian wants its changelog and manual page compressed, reproducibly.
set(CAL_CHANGELOG_GZ ${CMAKE_CURRENT_BINARY_DIR}/changelog.Debian.gz)
execute_process(COMMAND gzip -9nc ${CAL_PKG_DIR}/changelog OUTPUT_FILE ${CAL_CHANGELOG_GZ})
install(FILES ${CAL_CHANGELOG_GZ} DESTINATION ${CAL_DOC_DIR})
foreach(page ${CAL_PACKAGE} kvr-line-view)
  set(CAL_MANPAGE_GZ ${CMAKE_CURRENT_BINARY_DIR}/${page}.1.gz)
  execute_process(COMMAND gzip -9nc ${CAL_PKG_DIR}/${page}.1 OUTPUT_FILE ${CAL_MANPAGE_GZ})
  install(FILES ${CAL_MANPAGE_GZ} DESTINATION share/man/man1)
endforeach()

set(CPACK_GENERATOR DEB)
set(CPACK_PACKAGE_NAME ${CAL_PACKAGE})
set(CPACK_PACKAGE_VERSION ${PROJECT_VERSION})
set(CPACK_PACKAGING_INSTALL_PREFIX ${CAL_PACKAGE_PREFIX})
set(CPACK_PACKAGE_CONTACT "KVR line engineering <calibration@kvrline.org>")
set(CPACK_PACKAGE_DESCRIPTION_SUMMARY "calibration station for KVR programmable DC power supplies")
set(CPACK_PACKAGE_DESCRIPTION "A production-line station that writes a KVR-1010, KVR-1105 or KVR-1203
supply's serial number and basic data into its calibration EEPROM,
recalibrates its voltage and current correction tables, verifies the
output against a reference multimeter and prints a traceable report. Its
records are kept in an encrypted file and, on a line, in a central
PostgreSQL database.")
set(CPACK_DEBIAN_PACKAGE_RELEASE 1)
set(CPACK_DEBIAN_FILE_NAME DEB-DEFAULT)
set(CPACK_DEBIAN_PACKAGE_SECTION electronics)
set(CPACK_DEBIAN_PACKAGE_PRIORITY optional)
set(CPACK_DEBIAN_PACKAGE_HOMEPAGE "https://kvrline.org/calibration-station")
set(CPACK_DEBIAN_PACKAGE_SHLIBDEPS ON)
# Loaded at run time, so dpkg-shlibdeps cannot see them: the platform plugins, the report's
# font (its right-aligned texts are placed for DejaVu Sans) and addgroup for the postinst.
set(CPACK_DEBIAN_PACKAGE_DEPENDS "qt6-qpa-plugins, fonts-dejavu-core, adduser")
set(CPACK_DEBIAN_PACKAGE_CONTROL_EXTRA ${CAL_PKG_DIR}/postinst)
set(CPACK_DEBIAN_PACKAGE_CONTROL_STRICT_PERMISSION ON)
set(CPACK_STRIP_FILES ON)
include(CPack)
