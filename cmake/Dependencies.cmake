# Imported targets for the Debian packages the libraries link.
pkg_check_modules(PLIST REQUIRED IMPORTED_TARGET libplist-2.0)
pkg_check_modules(LCMS2 REQUIRED IMPORTED_TARGET lcms2)
pkg_check_modules(EXIV2 REQUIRED IMPORTED_TARGET exiv2)
pkg_check_modules(LIBRAW REQUIRED IMPORTED_TARGET libraw_r)
pkg_check_modules(LIBHEIF REQUIRED IMPORTED_TARGET libheif)
pkg_check_modules(LIBTIFF REQUIRED IMPORTED_TARGET libtiff-4)
pkg_check_modules(LIBPNG REQUIRED IMPORTED_TARGET libpng)
pkg_check_modules(LIBJPEG REQUIRED IMPORTED_TARGET libjpeg)
pkg_check_modules(SQLITE3 REQUIRED IMPORTED_TARGET sqlite3)
pkg_check_modules(TBB REQUIRED IMPORTED_TARGET tbb)
pkg_check_modules(LENSFUN REQUIRED IMPORTED_TARGET lensfun)
find_package(OpenSSL REQUIRED)
find_package(ZLIB REQUIRED)
# OpenCV's cascade classifier and its face models, for the face detector. Debian's per-module
# -dev packages ship neither CMake nor pkg-config files, so the target is put together here;
# only platform/coreimage/CIDetector.cpp includes its headers.
find_path(OPENCV_INCLUDE_DIR opencv2/objdetect.hpp PATH_SUFFIXES opencv4 REQUIRED)
find_path(OPENCV_CONFIG_INCLUDE_DIR opencv2/cvconfig.h
  PATHS /usr/include/${CMAKE_LIBRARY_ARCHITECTURE} PATH_SUFFIXES opencv4 REQUIRED)
find_library(OPENCV_OBJDETECT_LIBRARY opencv_objdetect REQUIRED)
find_library(OPENCV_IMGPROC_LIBRARY opencv_imgproc REQUIRED)
find_library(OPENCV_CORE_LIBRARY opencv_core REQUIRED)
find_path(OPENCV_FACE_MODELS_DIR haarcascades/haarcascade_frontalface_alt2.xml
  PATHS /usr/share/opencv4 /usr/local/share/opencv4 REQUIRED)
add_library(OpenCVObjdetect INTERFACE IMPORTED)
target_include_directories(OpenCVObjdetect SYSTEM INTERFACE ${OPENCV_INCLUDE_DIR} ${OPENCV_CONFIG_INCLUDE_DIR})
target_link_libraries(OpenCVObjdetect INTERFACE
  ${OPENCV_OBJDETECT_LIBRARY} ${OPENCV_IMGPROC_LIBRARY} ${OPENCV_CORE_LIBRARY})
