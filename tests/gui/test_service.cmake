# Test builds (ZELVO_AUTOMATION=ON with tests): the application is built against a loopback
# fake service. Its CA and certificate are made here, at configure time, so the CA can be
# compiled into the program; the port is derived from the build tree so that several trees on
# one machine do not collide.
set(zelvo_gui_tls ${CMAKE_BINARY_DIR}/gui-service)
if(NOT EXISTS ${zelvo_gui_tls}/server.pem)
  find_program(ZELVO_OPENSSL openssl REQUIRED)
  file(MAKE_DIRECTORY ${zelvo_gui_tls})
  file(WRITE ${zelvo_gui_tls}/server.ext
    "subjectAltName=DNS:localhost,IP:127.0.0.1\nbasicConstraints=critical,CA:FALSE\n"
    "keyUsage=critical,digitalSignature\nextendedKeyUsage=serverAuth\n")
  foreach(step
      "req;-x509;-newkey;ec;-pkeyopt;ec_paramgen_curve:prime256v1;-nodes;-days;30;-subj;/CN=Zelvo GUI Test CA;-addext;basicConstraints=critical,CA:TRUE;-addext;keyUsage=critical,keyCertSign,cRLSign;-keyout;ca.key;-out;ca.pem"
      "req;-newkey;ec;-pkeyopt;ec_paramgen_curve:prime256v1;-nodes;-subj;/CN=localhost;-keyout;server.key;-out;server.csr"
      "x509;-req;-in;server.csr;-CA;ca.pem;-CAkey;ca.key;-CAcreateserial;-days;30;-extfile;server.ext;-out;server.pem")
    execute_process(COMMAND ${ZELVO_OPENSSL} ${step} WORKING_DIRECTORY ${zelvo_gui_tls}
      RESULT_VARIABLE zelvo_openssl_result OUTPUT_QUIET ERROR_QUIET)
    if(NOT zelvo_openssl_result EQUAL 0)
      file(REMOVE_RECURSE ${zelvo_gui_tls})
      message(FATAL_ERROR "could not make the GUI test service's certificate (openssl ${step})")
    endif()
  endforeach()
endif()
string(MD5 zelvo_tree_hash "${CMAKE_BINARY_DIR}")
string(SUBSTRING "${zelvo_tree_hash}" 0 4 zelvo_tree_hash)
math(EXPR ZELVO_GUI_SERVICE_PORT "0x${zelvo_tree_hash} % 20000 + 30000")
set(ZELVO_SERVICE_BASE_URL "https://localhost:${ZELVO_GUI_SERVICE_PORT}")
set(ZELVO_TEST_SERVICE_CA ${zelvo_gui_tls}/ca.pem)

# The update-signing key of test builds: made here, in the build tree, so the tests can sign a
# release with its secret half; only the public half is compiled into the program.
if(NOT EXISTS ${zelvo_gui_tls}/update.pub)
  find_program(ZELVO_MINISIGN minisign REQUIRED)
  execute_process(COMMAND ${ZELVO_MINISIGN} -G -W -p update.pub -s update.key
    WORKING_DIRECTORY ${zelvo_gui_tls} RESULT_VARIABLE zelvo_minisign_result OUTPUT_QUIET ERROR_QUIET)
  if(NOT zelvo_minisign_result EQUAL 0)
    file(REMOVE ${zelvo_gui_tls}/update.pub ${zelvo_gui_tls}/update.key)
    message(FATAL_ERROR "could not make the GUI tests' update-signing key (minisign -G)")
  endif()
endif()
execute_process(COMMAND base64 -w0 ${zelvo_gui_tls}/update.pub
  OUTPUT_VARIABLE ZELVO_UPDATER_PUBLIC_KEY RESULT_VARIABLE zelvo_base64_result)
if(NOT zelvo_base64_result EQUAL 0)
  message(FATAL_ERROR "could not read the GUI tests' update-signing key")
endif()
set_property(DIRECTORY APPEND PROPERTY CMAKE_CONFIGURE_DEPENDS ${zelvo_gui_tls}/update.pub)
