# The installer's sources, listed by layer and folder. A new source file goes into the list of
# its layer; nothing is picked up by globbing.
#
#   base    text table, brands, shared state, configuration files, folder-name rules, digests,
#           signatures, package checks, Unix quoting: Qt Core and Gui only, never Qt Widgets
#           (checked by the build, see CMakeLists.txt)
#   engine  downloader, configuration fetch, install sequence, manager factory, plus the
#           installation managers the build asks for: no Qt Widgets, no widget class (checked
#           by the build, see cmake/LayerChecks.cmake); what it shows goes through the password
#           source and the download progress its owner hands it
#   wizard  the wizard window, the downloader's progress widgets, the password dialog, the
#           start-up sequence and the program's entry steps
#
# CMakeLists.txt includes this file. Run as a script, it writes the sources that a build for
# one platform compiles, one path per line (tools/check-windows.sh uses this):
#   cmake -DSETUP_PLATFORM=Windows -DSETUP_HOST_WINDOWS=ON -DSETUP_LIST_OUTPUT=<file> -P cmake/SetupSources.cmake

if(CMAKE_SCRIPT_MODE_FILE)
  cmake_policy(VERSION 3.16)
endif()

# Base layer.
set(SETUP_BASE_SOURCES
  app/Brand.cpp
  strings/Strings.cpp
  strings/AddedStrings.cpp
  config/SharedState.cpp
  config/ConfigFiles.cpp
  config/FolderName.cpp
  config/CSelectionRule.cpp
  download/CSha256.cpp
  download/Signature.cpp
  install/CPackageChecks.cpp
  install/CReleaseRules.cpp
  install/unix/UnixQuoting.cpp
)

# Engine layer, common to every platform.
set(SETUP_ENGINE_SOURCES
  config/CSetupConfig.cpp
  download/CDownloadManager.cpp
  install/CSetupManager.cpp
  install/ManagerFactory.cpp
  install/CInstallLog.cpp
  install/CRunProgress.cpp
  install/CTimeLeft.cpp
  install/ZipArchive.cpp
  install/CZipReader.cpp
  install/CZipUnpacking.cpp
  install/CPackageCache.cpp
  install/CUnpackAhead.cpp
  install/CRunEstimate.cpp
)

# Engine layer, installation managers (install/unix, install/win).
set(SETUP_UNIX_SOURCES      # common base of the Linux and macOS managers
  install/unix/CUnixSetupManager.cpp
  install/unix/CElevatedRunner.cpp
  install/unix/CSetAside.cpp
  install/unix/CPathOwnership.cpp
  install/unix/CPlacedFiles.cpp
)
set(SETUP_LINUX_SOURCES
  install/unix/CLinuxSetupManager.cpp
)
set(SETUP_MAC_SOURCES
  install/unix/CMacSetupManager.cpp
)
set(SETUP_WIN_SOURCES       # WinApi.cpp: the system's calls on Windows, their emulation elsewhere
  install/win/CWinRollback.cpp
  install/win/CWinSetupManager.cpp
  install/win/Registry.cpp
  install/win/WinApi.cpp
)

# Wizard layer: the widgets, wherever the folders put them (the password dialog serves the
# Unix managers but is built everywhere, so that the window needs no platform test).
set(SETUP_WIZARD_SOURCES
  ui/Setup.cpp
  download/CDlProgressBarWnd.cpp
  download/CDlProgressBarDlg.cpp
  install/unix/CPwdDlg.cpp
  ui/CFinishPanel.cpp
  app/Startup.cpp
  app/Program.cpp
  app/CCommandLine.cpp
)

# The executables of the build.
set(SETUP_MAIN_SOURCES app/main.cpp)
set(SETUP_TOOL_SOURCES tools/make_brand_marker.cpp tools/make_images.cpp)

# The managers a build compiles, for the platform setting (AUTO, Windows, Linux or Mac). A
# Windows host builds the Windows manager only, with the system's calls. Elsewhere the setting
# names the one manager to build; AUTO builds all three, the Windows one on the emulation of the
# Windows calls, so that every manager is built and tested on one machine.
function(setup_select_managers platform host_windows managers_var)
  if(host_windows)
    if(NOT platform MATCHES "^(AUTO|Windows)$")
      message(FATAL_ERROR "SETUP_PLATFORM ${platform}: a Windows host builds the Windows manager only")
    endif()
    set(managers Windows)
  elseif(platform STREQUAL "AUTO")
    set(managers Windows Linux Mac)
  elseif(platform MATCHES "^(Windows|Linux|Mac)$")
    set(managers ${platform})
  else()
    message(FATAL_ERROR "SETUP_PLATFORM must be AUTO, Windows, Linux or Mac, not \"${platform}\"")
  endif()
  set(${managers_var} ${managers} PARENT_SCOPE)
endfunction()

# The sources of the given managers.
function(setup_manager_sources managers sources_var)
  set(sources)
  if("Linux" IN_LIST managers OR "Mac" IN_LIST managers)
    list(APPEND sources ${SETUP_UNIX_SOURCES})
  endif()
  if("Linux" IN_LIST managers)
    list(APPEND sources ${SETUP_LINUX_SOURCES})
  endif()
  if("Mac" IN_LIST managers)
    list(APPEND sources ${SETUP_MAC_SOURCES})
  endif()
  if("Windows" IN_LIST managers)
    list(APPEND sources ${SETUP_WIN_SOURCES})
  endif()
  set(${sources_var} ${sources} PARENT_SCOPE)
endfunction()

if(CMAKE_SCRIPT_MODE_FILE STREQUAL CMAKE_CURRENT_LIST_FILE)
  if(NOT SETUP_LIST_OUTPUT)
    message(FATAL_ERROR "Usage: cmake -DSETUP_PLATFORM=<p> [-DSETUP_HOST_WINDOWS=ON] -DSETUP_LIST_OUTPUT=<file> -P ${CMAKE_CURRENT_LIST_FILE}")
  endif()
  if(NOT SETUP_PLATFORM)
    set(SETUP_PLATFORM AUTO)
  endif()
  setup_select_managers(${SETUP_PLATFORM} "${SETUP_HOST_WINDOWS}" managers)
  setup_manager_sources("${managers}" manager_sources)
  set(all ${SETUP_BASE_SOURCES} ${SETUP_ENGINE_SOURCES} ${manager_sources} ${SETUP_WIZARD_SOURCES}
          ${SETUP_MAIN_SOURCES} ${SETUP_TOOL_SOURCES})
  list(JOIN all "\n" text)
  file(WRITE ${SETUP_LIST_OUTPUT} "${text}\n")
endif()
