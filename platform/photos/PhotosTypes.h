/*
 * Defines the numbers, identifier types, dictionary keys and error codes that the photo service
 * shares with its callers. The enums are unscoped with a fixed underlying type, so they convert to
 * integers without a cast, but going back from a stored number needs one. Combining bit-set values
 * with | likewise gives an unsigned number, not the enum.
 */
#pragma once

#include <QString>
#include <cstdint>

/// Constants of the photo library service, with the platform's raw values: callers store
/// and compare them as numbers.

enum PHAssetMediaType : int {
    PHAssetMediaTypeUnknown = 0,
    PHAssetMediaTypeImage = 1,
    PHAssetMediaTypeVideo = 2,
    PHAssetMediaTypeAudio = 3,
};

/// A bit set.
enum PHAssetMediaSubtype : unsigned {
    PHAssetMediaSubtypeNone = 0,
    // Photo subtypes use the low bits and combine: panorama with HDR is 1 | 2 = 3. Test for one
    // with &, not with ==.
    PHAssetMediaSubtypePhotoPanorama = 1u << 0,
    PHAssetMediaSubtypePhotoHDR = 1u << 1,
    PHAssetMediaSubtypePhotoScreenshot = 1u << 2,
    PHAssetMediaSubtypePhotoLive = 1u << 3,
    PHAssetMediaSubtypePhotoDepthEffect = 1u << 4,
    // Video subtypes start at bit 16, value 65536, clear of the photo bits.
    PHAssetMediaSubtypeVideoStreamed = 1u << 16,
    PHAssetMediaSubtypeVideoHighFrameRate = 1u << 17,
    PHAssetMediaSubtypeVideoTimelapse = 1u << 18,
};

/// A bit set.
enum PHAssetSourceType : unsigned {
    PHAssetSourceTypeNone = 0,
    PHAssetSourceTypeUserLibrary = 1u << 0,
    PHAssetSourceTypeCloudShared = 1u << 1,
    PHAssetSourceTypeiTunesSynced = 1u << 2,
};

/// A bit set.
enum PHAssetBurstSelectionType : unsigned {
    PHAssetBurstSelectionTypeNone = 0,
    PHAssetBurstSelectionTypeAutoPick = 1u << 0,
    // A picture picked both ways carries 1 | 2 = 3.
    PHAssetBurstSelectionTypeUserPick = 1u << 1,
};

// Numbering starts at 1, so a zeroed value names no operation.
enum PHAssetEditOperation : int {
    PHAssetEditOperationDelete = 1,
    PHAssetEditOperationContent = 2,
    PHAssetEditOperationProperties = 3,
};

enum PHAssetCollectionType : int {
    PHAssetCollectionTypeAlbum = 1,
    PHAssetCollectionTypeSmartAlbum = 2,
    PHAssetCollectionTypeMoment = 3,
};

// The values have gaps: album subtypes lie between 2 and 101, smart album subtypes run from 200 to
// 215. They are plain numbers, not bits.
enum PHAssetCollectionSubtype : int {
    PHAssetCollectionSubtypeAlbumRegular = 2,
    PHAssetCollectionSubtypeAlbumSyncedEvent = 3,
    PHAssetCollectionSubtypeAlbumSyncedFaces = 4,
    PHAssetCollectionSubtypeAlbumSyncedAlbum = 5,
    PHAssetCollectionSubtypeAlbumImported = 6,
    PHAssetCollectionSubtypeAlbumMyPhotoStream = 100,
    PHAssetCollectionSubtypeAlbumCloudShared = 101,
    PHAssetCollectionSubtypeSmartAlbumGeneric = 200,
    PHAssetCollectionSubtypeSmartAlbumPanoramas = 201,
    PHAssetCollectionSubtypeSmartAlbumVideos = 202,
    PHAssetCollectionSubtypeSmartAlbumFavorites = 203,
    PHAssetCollectionSubtypeSmartAlbumTimelapses = 204,
    PHAssetCollectionSubtypeSmartAlbumAllHidden = 205,
    PHAssetCollectionSubtypeSmartAlbumRecentlyAdded = 206,
    PHAssetCollectionSubtypeSmartAlbumBursts = 207,
    PHAssetCollectionSubtypeSmartAlbumSlomoVideos = 208,
    PHAssetCollectionSubtypeSmartAlbumUserLibrary = 209,
    PHAssetCollectionSubtypeSmartAlbumSelfPortraits = 210,
    PHAssetCollectionSubtypeSmartAlbumScreenshots = 211,
    PHAssetCollectionSubtypeSmartAlbumDepthEffect = 212,
    PHAssetCollectionSubtypeSmartAlbumLivePhotos = 213,
    PHAssetCollectionSubtypeSmartAlbumAnimated = 214,
    PHAssetCollectionSubtypeSmartAlbumLongExposures = 215,
    // The largest 32-bit int, far from the real subtypes. It asks a fetch for every subtype and
    // does not describe a collection.
    PHAssetCollectionSubtypeAny = 0x7fffffff,
};

enum PHCollectionListType : int {
    PHCollectionListTypeMomentList = 1,
    PHCollectionListTypeFolder = 2,
    PHCollectionListTypeSmartFolder = 3,
};

// These numbers overlap those of PHAssetCollectionSubtype: 100 is a regular folder here and My
// Photo Stream there, and 200 is also shared. A stored subtype therefore means nothing without
// knowing which kind of collection it belongs to.
enum PHCollectionListSubtype : int {
    PHCollectionListSubtypeRegularFolder = 100,
    PHCollectionListSubtypeSmartFolderEvents = 200,
    PHCollectionListSubtypeSmartFolderFaces = 201,
    PHCollectionListSubtypeAny = 0x7fffffff,
};

// Values 1 to 5 concern what a collection holds; 6 and 7 concern the collection itself.
enum PHCollectionEditOperation : int {
    PHCollectionEditOperationDeleteContent = 1,
    PHCollectionEditOperationRemoveContent = 2,
    PHCollectionEditOperationAddContent = 3,
    PHCollectionEditOperationCreateContent = 4,
    PHCollectionEditOperationRearrangeContent = 5,
    PHCollectionEditOperationDelete = 6,
    PHCollectionEditOperationRename = 7,
};

// The order is not one of growing access: limited is 4, above authorized at 3. Compare with the
// named values rather than with < or >.
enum PHAuthorizationStatus : int {
    PHAuthorizationStatusNotDetermined = 0,
    PHAuthorizationStatusRestricted = 1,
    PHAuthorizationStatusDenied = 2,
    PHAuthorizationStatusAuthorized = 3,
    PHAuthorizationStatusLimited = 4,
};

enum PHAccessLevel : int {
    PHAccessLevelAddOnly = 1,
    PHAccessLevelReadWrite = 2,
};

// PHRequestSupport::imageResource chooses between Photo and FullSizePhoto by these values, and
// takes other types only as a fallback.
enum PHAssetResourceType : int {
    PHAssetResourceTypePhoto = 1,
    PHAssetResourceTypeVideo = 2,
    PHAssetResourceTypeAudio = 3,
    PHAssetResourceTypeAlternatePhoto = 4,
    PHAssetResourceTypeFullSizePhoto = 5,
    PHAssetResourceTypeFullSizeVideo = 6,
    PHAssetResourceTypeAdjustmentData = 7,
    PHAssetResourceTypeAdjustmentBasePhoto = 8,
    PHAssetResourceTypePairedVideo = 9,
};

enum PHImageContentMode : int {
    PHImageContentModeAspectFit = 0,
    PHImageContentModeAspectFill = 1,
    // The same value as AspectFit, so a switch cannot have a case for both.
    PHImageContentModeDefault = PHImageContentModeAspectFit,
};

enum PHImageRequestOptionsDeliveryMode : int {
    PHImageRequestOptionsDeliveryModeOpportunistic = 0,
    PHImageRequestOptionsDeliveryModeHighQualityFormat = 1,
    PHImageRequestOptionsDeliveryModeFastFormat = 2,
};

enum PHImageRequestOptionsResizeMode : int {
    PHImageRequestOptionsResizeModeNone = 0,
    PHImageRequestOptionsResizeModeFast = 1,
    PHImageRequestOptionsResizeModeExact = 2,
};

enum PHImageRequestOptionsVersion : int {
    PHImageRequestOptionsVersionCurrent = 0,
    PHImageRequestOptionsVersionUnadjusted = 1,
    PHImageRequestOptionsVersionOriginal = 2,
};

/// Positive for a request that was made; 0 means none.
using PHImageRequestID = std::int32_t;
inline constexpr PHImageRequestID PHInvalidImageRequestID = 0;
using PHAssetResourceDataRequestID = std::int32_t;
// Both identifier types are the same integer type, so the compiler does not notice one passed in
// place of the other.
inline constexpr PHAssetResourceDataRequestID PHInvalidAssetResourceDataRequestID = 0;

/// Keys of the information dictionary handed to image result handlers.
inline const QString PHImageResultIsInCloudKey = QStringLiteral("PHImageResultIsInCloudKey");
inline const QString PHImageResultIsDegradedKey = QStringLiteral("PHImageResultIsDegradedKey");
inline const QString PHImageResultRequestIDKey = QStringLiteral("PHImageResultRequestIDKey");
inline const QString PHImageCancelledKey = QStringLiteral("PHImageCancelledKey");
inline const QString PHImageErrorKey = QStringLiteral("PHImageErrorKey");

/// Errors of the service.
inline const QString PHPhotosErrorDomain = QStringLiteral("PHPhotosErrorDomain");
// Codes have meaning only together with PHPhotosErrorDomain. They are neither contiguous nor
// listed in numeric order.
enum PHPhotosError : int {
    PHPhotosErrorInternalError = -1,
    PHPhotosErrorUserCancelled = 3072,
    PHPhotosErrorLibraryVolumeOffline = 3114,
    PHPhotosErrorRelinquishingLibraryBundleToWriter = 3142,
    PHPhotosErrorSwitchingSystemPhotoLibrary = 3143,
    // PHRequestSupport::localFile answers this when a resource is in the cloud and the caller did
    // not allow the network.
    PHPhotosErrorNetworkAccessRequired = 3164,
    PHPhotosErrorNetworkError = 3169,
    PHPhotosErrorIdentifierNotFound = 3201,
    PHPhotosErrorMultipleIdentifiersFound = 3202,
    PHPhotosErrorChangeNotSupported = 3300,
    PHPhotosErrorOperationInterrupted = 3301,
    // In PHRequestSupport::localFile this means the stored location gives no usable path, while
    // MissingResource means the path is fine but no regular file is there.
    PHPhotosErrorInvalidResource = 3303,
    PHPhotosErrorMissingResource = 3304,
    PHPhotosErrorNotEnoughSpace = 3305,
    PHPhotosErrorRequestNotSupportedForAsset = 3306,
    PHPhotosErrorAccessRestricted = 3310,
    PHPhotosErrorAccessUserDenied = 3311,
    PHPhotosErrorLibraryInFileProviderSyncRoot = 5423,
    PHPhotosErrorPersistentChangeTokenExpired = 3105,
    // Equal to PHPhotosErrorInternalError, so the two cannot be told apart by code.
    PHPhotosErrorInvalid = -1,
};
