# The Debian package, made by CPack from the project's install rules (`cpack -G DEB` in the build
# directory). Depends comes from dpkg-shlibdeps over the program file: Qt 6 Widgets and what it
# links. The MySQL client library is loaded at run time by path, so it is only recommended: a site
# may point DBACCESS_MYSQL_VENDORLIB at another.
set(CPACK_GENERATOR DEB)
set(CPACK_PACKAGE_NAME employee-client)
set(CPACK_PACKAGE_VERSION ${PROJECT_VERSION})
set(CPACK_PACKAGE_CONTACT "employee-client developers <employee-client@example.org>")
set(CPACK_PACKAGE_DESCRIPTION_SUMMARY "browse and edit the employee table of a MySQL or MariaDB database")
set(CPACK_DEBIAN_PACKAGE_DESCRIPTION
  "A desktop client with one window that shows the table employee of a MySQL or\n"
  "MariaDB database in a data grid, where rows are changed, added and deleted in\n"
  "place. When the server goes away it keeps the rows browsable in offline mode\n"
  "and reconnects by itself when an operation needs the server.")
string(JOIN "" CPACK_DEBIAN_PACKAGE_DESCRIPTION ${CPACK_DEBIAN_PACKAGE_DESCRIPTION})
set(CPACK_PACKAGING_INSTALL_PREFIX /usr)
set(CPACK_DEBIAN_FILE_NAME DEB-DEFAULT)
set(CPACK_DEBIAN_PACKAGE_SECTION database)
set(CPACK_DEBIAN_PACKAGE_SHLIBDEPS ON)
set(CPACK_DEBIAN_PACKAGE_RECOMMENDS libmariadb3)
set(CPACK_STRIP_FILES ON)
include(CPack)
