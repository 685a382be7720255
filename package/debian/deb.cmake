# The Debian package orvanel_<version>_amd64.deb, made by cpack's DEB
# generator from the same install rules as every layout, plus what a Debian
# machine needs: the systemd units, /etc/default/orvanel, the programs on the
# PATH, their man pages, the maintainer scripts and lintian's overrides. Its
# dependencies are computed from the binaries by dpkg-shlibdeps.
set(ORVANEL_DEB_DIR "${CMAKE_CURRENT_SOURCE_DIR}/debian")
set(ORVANEL_DEB_STAGE "${CMAKE_CURRENT_BINARY_DIR}/deb")
file(MAKE_DIRECTORY "${ORVANEL_DEB_STAGE}")

set(VERSION "${PROJECT_VERSION}")
# Man pages and the changelog compressed as Debian has them (gzip -9n: no
# name, no time, so that the package is the same from the same tree).
set(ORVANEL_DEB_GZ "")
foreach(page webapi-server.8 webapi-call.1 orvanel-client.8 changelog)
    configure_file("${ORVANEL_DEB_DIR}/${page}" "${ORVANEL_DEB_STAGE}/${page}" @ONLY)
    add_custom_command(OUTPUT "${ORVANEL_DEB_STAGE}/${page}.gz"
        COMMAND gzip -9n -c "${ORVANEL_DEB_STAGE}/${page}" > "${ORVANEL_DEB_STAGE}/${page}.gz"
        DEPENDS "${ORVANEL_DEB_STAGE}/${page}" VERBATIM)
    list(APPEND ORVANEL_DEB_GZ "${ORVANEL_DEB_STAGE}/${page}.gz")
endforeach()
add_custom_target(orvanel_deb_files ALL DEPENDS ${ORVANEL_DEB_GZ})

# The programs on the PATH: links into the package root.
foreach(program webapi-server orvanel-client)
    file(CREATE_LINK "${ORVANEL_PACKAGE_ROOT}/bin/${program}" "${ORVANEL_DEB_STAGE}/${program}" SYMBOLIC)
    install(FILES "${ORVANEL_DEB_STAGE}/${program}" DESTINATION /usr/sbin)
endforeach()
file(CREATE_LINK "${ORVANEL_PACKAGE_ROOT}/bin/webapi-call" "${ORVANEL_DEB_STAGE}/webapi-call" SYMBOLIC)
install(FILES "${ORVANEL_DEB_STAGE}/webapi-call" DESTINATION /usr/bin)

install(FILES "${ORVANEL_DEB_DIR}/orvanel-webapi.service" "${ORVANEL_DEB_DIR}/pkg-Orvanel-client.service"
    DESTINATION /lib/systemd/system)
install(FILES "${ORVANEL_DEB_DIR}/default" DESTINATION /etc/default RENAME orvanel)
install(FILES "${ORVANEL_DEB_DIR}/logrotate" DESTINATION /etc/logrotate.d RENAME orvanel)
install(FILES "${ORVANEL_DEB_STAGE}/webapi-server.8.gz" "${ORVANEL_DEB_STAGE}/orvanel-client.8.gz"
    DESTINATION /usr/share/man/man8)
install(FILES "${ORVANEL_DEB_STAGE}/webapi-call.1.gz" DESTINATION /usr/share/man/man1)
install(FILES "${ORVANEL_DEB_DIR}/copyright" DESTINATION /usr/share/doc/orvanel)
install(FILES "${ORVANEL_DEB_STAGE}/changelog.gz" DESTINATION /usr/share/doc/orvanel RENAME changelog.gz)
install(FILES "${ORVANEL_DEB_DIR}/lintian-overrides" DESTINATION /usr/share/lintian/overrides RENAME orvanel)

set(CPACK_GENERATOR DEB)
set(CPACK_PACKAGE_NAME orvanel)
set(CPACK_PACKAGE_VERSION "${PROJECT_VERSION}")
set(CPACK_PACKAGING_INSTALL_PREFIX "${ORVANEL_PACKAGE_ROOT}")
set(CPACK_SET_DESTDIR ON)
set(CPACK_STRIP_FILES ON)
set(CPACK_DEBIAN_FILE_NAME DEB-DEFAULT)
set(CPACK_DEBIAN_PACKAGE_ARCHITECTURE amd64)
set(CPACK_DEBIAN_PACKAGE_SECTION admin)
set(CPACK_DEBIAN_PACKAGE_PRIORITY optional)
set(CPACK_PACKAGE_CONTACT "Orvanel developers <packages@orvanel.example.org>")
set(CPACK_PACKAGE_DESCRIPTION_SUMMARY "remote syslog client with a web admin page")
set(CPACK_DEBIAN_PACKAGE_DESCRIPTION "Forwards this machine's log records (its journal and a local socket) to a
remote syslog server over UDP, TCP or TLS through a disk queue, as the
systemd unit pkg-Orvanel-client.service under a user of its own. The web
API server orvanel-webapi.service serves its settings, the CA certificates
and an admin page on 127.0.0.1:5080.")
set(CPACK_DEBIAN_PACKAGE_SHLIBDEPS ON)
# Programs that the package runs, which no binary links: the certificate
# script's openssl, the maintainer scripts' adduser.
set(CPACK_DEBIAN_PACKAGE_DEPENDS "adduser, openssl")
set(CPACK_DEBIAN_PACKAGE_CONTROL_EXTRA
    "${ORVANEL_DEB_DIR}/postinst" "${ORVANEL_DEB_DIR}/prerm" "${ORVANEL_DEB_DIR}/postrm" "${ORVANEL_DEB_DIR}/conffiles")
set(CPACK_DEBIAN_PACKAGE_CONTROL_STRICT_PERMISSION ON)
set(CPACK_OUTPUT_FILE_PREFIX "${CMAKE_SOURCE_DIR}/build")
include(CPack)
