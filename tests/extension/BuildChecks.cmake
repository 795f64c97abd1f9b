# Checks on the built module: cmake -DMODULE=… -DMAP=… -DNM=… -P BuildChecks.cmake
# 1. it exports the entry alone; 2. its symbol table holds no application-only class and none
# of the map and geocoder stand-ins; 3. its link line names no library under app/ and took no
# application form of the functions the two deliverables differ in.
foreach(var MODULE MAP NM)
  if(NOT ${var})
    message(FATAL_ERROR "${var} not given")
  endif()
endforeach()

execute_process(COMMAND "${NM}" -D --defined-only "${MODULE}" OUTPUT_VARIABLE exported RESULT_VARIABLE rc)
if(NOT rc EQUAL 0)
  message(FATAL_ERROR "nm -D failed on ${MODULE}")
endif()
# Lower-case types are local entries the dynamic table keeps for relocations; nothing binds to them.
string(REGEX MATCHALL "[0-9a-f]+ [A-Zui] [^\n]+" globals "${exported}")
set(names "")
foreach(line IN LISTS globals)
  string(REGEX REPLACE "^[0-9a-f]+ [A-Zui] " "" name "${line}")
  list(APPEND names "${name}")
endforeach()
if(NOT names STREQUAL "PHEditingExtensionEntry")
  message(FATAL_ERROR "the module exports more than its entry: ${names}")
endif()

set(application_only
  AppDelegate DocumentController Document DocumentWindow DocumentOpenViewController DocumentSaveViewController
  DocumentRenameViewController ProgressSheet
  CommonBrowserController PhotoBrowserController FileBrowserController FileBrowserOutlineView FileBrowserDataCell
  FileBrowserHeaderCell OutlineViewTableViewRow BrowserTabController BrowserTabView BrowserTextField DiskTabView
  GenericBrowserItem RootItem SectionItem AlbumsSectionItem SmartAlbumsSectionItem PhotosSectionItem FilesSectionItem
  RecentsSectionItem FavoritesSectionItem FavoritesFilesItem FavoritesPhotosItem LocationsFilesItem LocationsPhotosItem
  FilesRootItem FileSystemItem PhotoItem FilePhotoItem
  MetadataOutlineViewController MetadataOutlineView MetadataOutlineDataCell MetadataOutlineHeaderCell
  MetadataOutlineMapDataCell MetadataOutlineMultilineDataCell MetadataOutlineSubTypeCell LMMapView
  MacCollectionViewController MacCollectionView MacCollectionViewItem MacPHCollectionViewItem ThumbnailRequestBlockOperation
  ViewerEditViewController ViewerEditView ViewerEditGridViewController AssetScrollViewController AssetScrollView
  AssetScrollContainerView AssetClipView
  BatchExport BatchProcessing BatchProcessingTask BatchAssetProcessingTask BatchAssetThumbnailProcessingTask
  BatchRebuildThumbnailProcessingTask BatchExportTask LMOpenPanel
  FilesLibrary CollectionSelection PersistentThumbnailDatabaseCache PersistentThumbnailCacheEntry ReconnectManager
  ReconnectOriginalEntry
  SupportedCamerasController CameraScrollView CameraTextView
  Stack PositiveNumberFormatter NSCGImageView AdjustmentInfoViewController
  # the map and the offline geocoder are the application's alone
  MKMapView MKMapRenderer MKMapCamera MKPointAnnotation MapPlaceIndex CLGeocoder CLPlacemark)

execute_process(COMMAND "${NM}" -C "${MODULE}" OUTPUT_VARIABLE symbols RESULT_VARIABLE rc)
if(NOT rc EQUAL 0 OR symbols STREQUAL "")
  message(FATAL_ERROR "nm -C found no symbol table in ${MODULE} (stripped?)")
endif()
set(found "")
foreach(class IN LISTS application_only)
  # A member (Class::…), or the class's vtable or type information.
  if(symbols MATCHES "[ <(,*&]${class}::" OR symbols MATCHES "for ${class}[\n ]")
    list(APPEND found ${class})
  endif()
endforeach()
if(found)
  message(FATAL_ERROR "application-only classes in the module: ${found}")
endif()

file(READ "${MAP}" map)
string(REGEX MATCHALL "LOAD [^\n]+" loads "${map}")
if(NOT loads)
  message(FATAL_ERROR "the link map lists no input")
endif()
foreach(load IN LISTS loads)
  if(load MATCHES "^LOAD (.*/)?app/")
    message(FATAL_ERROR "the module's link line names an application library: ${load}")
  endif()
endforeach()
if(map MATCHES "([A-Za-z0-9_]+ApplicationForm\\.cpp\\.o)")
  message(FATAL_ERROR "the module took an application form: ${CMAKE_MATCH_1}")
endif()
message(STATUS "the module exports its entry alone, holds no application-only class and links nothing of app/")
