/*
 * Holds the two static tables that give Exif and GPS tag numbers their names, captions, code
 * lists, patterns and formatters, together with the lookups over them. Callers that show captions
 * run fill_captions first, which writes the missing ones into the arrays; after that nothing here
 * changes a row, and readers see the same arrays through const spans. find_tag_row picks a table
 * by directory kind, leaves the search to find_row_index and falls back to the closing row of the
 * Exif table. The searches are linear scans, so they do not depend on the order of the rows.
 */
#include "metadata/exif/tag_tables.h"

#include <mutex>

#include "base/ascii_text.h"
#include "metadata/exif/value_format.h"

namespace pixelvane {

namespace {

// Rows that carry a caption of their own keep it; every other caption is
// filled from the name by fill_captions before the first decode, which is
// why these arrays are not const.
// clang-format off
TTagEntry exif_rows[] = {
    {.tag_number = 0x0001, .tag_name = "InteroperabilityIndex"},
    {.tag_number = 0x0002, .tag_name = "InteroperabilityVersion"},
    {.tag_number = 0x000B, .tag_name = "ACDComment"},
    {.tag_number = 0x00FE, .tag_name = "NewSubfileType"},
    {.tag_number = 0x00FF, .tag_name = "SubfileType"},
    {.tag_number = 0x0100, .tag_name = "ImageWidth"},
    {.tag_number = 0x0101, .tag_name = "ImageLength"},
    {.tag_number = 0x0102, .tag_name = "BitsPerSample"},
    {.tag_number = 0x0103, .tag_name = "Compression",                    .code_list = "6:Jpeg,3:Uncompressed,1:TIFF"},
    {.tag_number = 0x0106, .tag_name = "PhotometricInterpretation",      .code_list = "1:Monochrome,2:RGB,6:YCbCr"},
    {.tag_number = 0x010A, .tag_name = "FillOrder"},
    {.tag_number = 0x010D, .tag_name = "DocumentName"},
    {.tag_number = 0x010E, .tag_name = "ImageDescription"},
    {.tag_number = 0x010F, .tag_name = "Make"},
    {.tag_number = 0x0110, .tag_name = "Model"},
    {.tag_number = 0x0111, .tag_name = "StripOffsets"},
    {.tag_number = 0x0112, .tag_name = "Orientation",                    .code_list = "1:Normal,3:Rotated 180\xB0" ",6:CounterClockwise 90\xB0" ",8:Clockwise 90\xB0"},
    {.tag_number = 0x0115, .tag_name = "SamplesPerPixel"},
    {.tag_number = 0x0116, .tag_name = "RowsPerStrip"},
    {.tag_number = 0x0117, .tag_name = "StripByteCounts"},
    {.tag_number = 0x0118, .tag_name = "MinSampleValue"},
    {.tag_number = 0x0119, .tag_name = "MaxSampleValue"},
    {.tag_number = 0x011A, .tag_name = "XResolution",                    .format_pattern = "%5.2f"},
    {.tag_number = 0x011B, .tag_name = "YResolution",                    .format_pattern = "%5.2f"},
    {.tag_number = 0x011C, .tag_name = "PlanarConfiguration"},
    {.tag_number = 0x011D, .tag_name = "PageName"},
    {.tag_number = 0x011E, .tag_name = "XPosition"},
    {.tag_number = 0x011F, .tag_name = "YPosition"},
    {.tag_number = 0x0120, .tag_name = "FreeOffsets"},
    {.tag_number = 0x0121, .tag_name = "FreeByteCounts"},
    {.tag_number = 0x0122, .tag_name = "GrayReponseUnit"},
    {.tag_number = 0x0123, .tag_name = "GrayReponseCurve"},
    {.tag_number = 0x0124, .tag_name = "T4Options"},
    {.tag_number = 0x0125, .tag_name = "T6Options"},
    {.tag_number = 0x0128, .tag_name = "ResolutionUnit",                 .code_list = "1:None Specified,2:Inch,3:Centimeter"},
    {.tag_number = 0x0129, .tag_name = "PageNumber"},
    {.tag_number = 0x012D, .tag_name = "TransferFunction"},
    {.tag_number = 0x0131, .tag_name = "Software"},
    {.tag_number = 0x0132, .tag_name = "DateTime"},
    {.tag_number = 0x013B, .tag_name = "Artist"},
    {.tag_number = 0x013C, .tag_name = "HostComputer"},
    {.tag_number = 0x013D, .tag_name = "Predictor"},
    {.tag_number = 0x013E, .tag_name = "WhitePoint"},
    {.tag_number = 0x013F, .tag_name = "PrimaryChromaticities"},
    {.tag_number = 0x0140, .tag_name = "ColorMap"},
    {.tag_number = 0x0141, .tag_name = "HalfToneHints"},
    {.tag_number = 0x0142, .tag_name = "TileWidth"},
    {.tag_number = 0x0143, .tag_name = "TileLength"},
    {.tag_number = 0x0144, .tag_name = "TileOffsets"},
    {.tag_number = 0x0145, .tag_name = "TileByteCounts"},
    {.tag_number = 0x014A, .tag_name = "SubIFDs"},
    {.tag_number = 0x014C, .tag_name = "InkSet"},
    {.tag_number = 0x014D, .tag_name = "InkNames"},
    {.tag_number = 0x014E, .tag_name = "NumberOfInks"},
    {.tag_number = 0x0150, .tag_name = "DotRange"},
    {.tag_number = 0x0151, .tag_name = "TargetPrinter"},
    {.tag_number = 0x0152, .tag_name = "ExtraSample"},
    {.tag_number = 0x0153, .tag_name = "SampleFormat"},
    {.tag_number = 0x0154, .tag_name = "SMinSampleValue"},
    {.tag_number = 0x0155, .tag_name = "SMaxSampleValue"},
    {.tag_number = 0x0156, .tag_name = "TransferRange"},
    {.tag_number = 0x0157, .tag_name = "ClipPath"},
    {.tag_number = 0x0158, .tag_name = "XClipPathUnits"},
    {.tag_number = 0x0159, .tag_name = "YClipPathUnits"},
    {.tag_number = 0x015A, .tag_name = "Indexed"},
    {.tag_number = 0x015B, .tag_name = "JPEGTables"},
    {.tag_number = 0x015F, .tag_name = "OPIProxy"},
    {.tag_number = 0x0200, .tag_name = "JPEGProc"},
    {.tag_number = 0x0201, .tag_name = "JPEGInterchangeFormat"},
    {.tag_number = 0x0202, .tag_name = "JPEGInterchangeFormatLength"},
    {.tag_number = 0x0203, .tag_name = "JPEGRestartInterval"},
    {.tag_number = 0x0205, .tag_name = "JPEGLosslessPredictors"},
    {.tag_number = 0x0206, .tag_name = "JPEGPointTransforms"},
    {.tag_number = 0x0207, .tag_name = "JPEGQTables"},
    {.tag_number = 0x0208, .tag_name = "JPEGDCTables"},
    {.tag_number = 0x0209, .tag_name = "JPEGACTables"},
    {.tag_number = 0x0211, .tag_name = "YCbCrCoefficients"},
    {.tag_number = 0x0212, .tag_name = "YCbCrSubSampling"},
    {.tag_number = 0x0213, .tag_name = "YCbCrPositioning",               .code_list = "1:Centered,2:Co-sited"},
    {.tag_number = 0x0214, .tag_name = "ReferenceBlackWhite"},
    {.tag_number = 0x02BC, .tag_name = "ExtensibleMetadataPlatform"},
    {.tag_number = 0x0301, .tag_name = "Gamma"},
    {.tag_number = 0x0302, .tag_name = "ICCProfileDescriptor"},
    {.tag_number = 0x0303, .tag_name = "SRGBRenderingIntent"},
    {.tag_number = 0x0304, .tag_name = "ImageTitle"},
    {.tag_number = 0x1000, .tag_name = "RelatedImageFileFormat"},
    {.tag_number = 0x1001, .tag_name = "RelatedImageWidth"},
    {.tag_number = 0x1002, .tag_name = "RelatedImageHeight"},
    {.tag_number = 0x5001, .tag_name = "ResolutionXUnit"},
    {.tag_number = 0x5002, .tag_name = "ResolutionYUnit"},
    {.tag_number = 0x5003, .tag_name = "ResolutionXLengthUnit"},
    {.tag_number = 0x5004, .tag_name = "ResolutionYLengthUnit"},
    {.tag_number = 0x5005, .tag_name = "PrintFlags"},
    {.tag_number = 0x5006, .tag_name = "PrintFlagsVersion"},
    {.tag_number = 0x5007, .tag_name = "PrintFlagsCrop"},
    {.tag_number = 0x5008, .tag_name = "PrintFlagsBleedWidth"},
    {.tag_number = 0x5009, .tag_name = "PrintFlagsBleedWidthScale"},
    {.tag_number = 0x500A, .tag_name = "HalftoneLPI"},
    {.tag_number = 0x500B, .tag_name = "HalftoneLPIUnit"},
    {.tag_number = 0x500C, .tag_name = "HalftoneDegree"},
    {.tag_number = 0x500D, .tag_name = "HalftoneShape"},
    {.tag_number = 0x500E, .tag_name = "HalftoneMisc"},
    {.tag_number = 0x500F, .tag_name = "HalftoneScreen"},
    {.tag_number = 0x5010, .tag_name = "JPEGQuality"},
    {.tag_number = 0x5011, .tag_name = "GridSize"},
    {.tag_number = 0x5012, .tag_name = "ThumbnailFormat"},
    {.tag_number = 0x5013, .tag_name = "ThumbnailWidth"},
    {.tag_number = 0x5014, .tag_name = "ThumbnailHeight"},
    {.tag_number = 0x5015, .tag_name = "ThumbnailColorDepth"},
    {.tag_number = 0x5016, .tag_name = "ThumbnailPlanes"},
    {.tag_number = 0x5017, .tag_name = "ThumbnailRawBytes"},
    {.tag_number = 0x5018, .tag_name = "ThumbnailSize"},
    {.tag_number = 0x5019, .tag_name = "ThumbnailCompressedSize"},
    {.tag_number = 0x501A, .tag_name = "ColorTransferFunction"},
    {.tag_number = 0x501B, .tag_name = "ThumbnailData"},
    {.tag_number = 0x5020, .tag_name = "ThumbnailImageWidth"},
    {.tag_number = 0x5021, .tag_name = "ThumbnailImageHeight"},
    {.tag_number = 0x5022, .tag_name = "ThumbnailBitsPerSample"},
    {.tag_number = 0x5023, .tag_name = "ThumbnailCompression"},
    {.tag_number = 0x5024, .tag_name = "ThumbnailPhotometricInterp"},
    {.tag_number = 0x5025, .tag_name = "ThumbnailImageDescription"},
    {.tag_number = 0x5026, .tag_name = "ThumbnailEquipMake"},
    {.tag_number = 0x5027, .tag_name = "ThumbnailEquipModel"},
    {.tag_number = 0x5028, .tag_name = "ThumbnailStripOffsets"},
    {.tag_number = 0x5029, .tag_name = "ThumbnailOrientation"},
    {.tag_number = 0x502A, .tag_name = "ThumbnailSamplesPerPixel"},
    {.tag_number = 0x502B, .tag_name = "ThumbnailRowsPerStrip"},
    {.tag_number = 0x502C, .tag_name = "ThumbnailStripBytesCount"},
    {.tag_number = 0x502D, .tag_name = "ThumbnailResolutionX"},
    {.tag_number = 0x502E, .tag_name = "ThumbnailResolutionY"},
    {.tag_number = 0x502F, .tag_name = "ThumbnailPlanarConfig"},
    {.tag_number = 0x5030, .tag_name = "ThumbnailResolutionUnit"},
    {.tag_number = 0x5031, .tag_name = "ThumbnailTransferFunction"},
    {.tag_number = 0x5032, .tag_name = "ThumbnailSoftwareUsed"},
    {.tag_number = 0x5033, .tag_name = "ThumbnailDateTime"},
    {.tag_number = 0x5034, .tag_name = "ThumbnailArtist"},
    {.tag_number = 0x5035, .tag_name = "ThumbnailWhitePoint"},
    {.tag_number = 0x5036, .tag_name = "ThumbnailPrimaryChromaticities"},
    {.tag_number = 0x5037, .tag_name = "ThumbnailYCbCrCoefficients"},
    {.tag_number = 0x5038, .tag_name = "ThumbnailYCbCrSubsampling"},
    {.tag_number = 0x5039, .tag_name = "ThumbnailYCbCrPositioning"},
    {.tag_number = 0x503A, .tag_name = "ThumbnailRefBlackWhite"},
    {.tag_number = 0x503B, .tag_name = "ThumbnailCopyRight"},
    {.tag_number = 0x5090, .tag_name = "LuminanceTable"},
    {.tag_number = 0x5091, .tag_name = "ChrominanceTable"},
    {.tag_number = 0x5100, .tag_name = "FrameDelay"},
    {.tag_number = 0x5101, .tag_name = "LoopCount"},
    {.tag_number = 0x5110, .tag_name = "PixelUnit"},
    {.tag_number = 0x5111, .tag_name = "PixelPerUnitX"},
    {.tag_number = 0x5112, .tag_name = "PixelPerUnitY"},
    {.tag_number = 0x5113, .tag_name = "PaletteHistogram"},
    {.tag_number = 0x800D, .tag_name = "ImageID"},
    {.tag_number = 0x80E3, .tag_name = "Matteing"},
    {.tag_number = 0x80E4, .tag_name = "DataType"},
    {.tag_number = 0x80E5, .tag_name = "ImageDepth"},
    {.tag_number = 0x80E6, .tag_name = "TileDepth"},
    {.tag_number = 0x828D, .tag_name = "CFARepeatPatternDim"},
    {.tag_number = 0x828E, .tag_name = "CFAPattern"},
    {.tag_number = 0x828F, .tag_name = "BatteryLevel"},
    {.tag_number = 0x8298, .tag_name = "Copyright"},
    {.tag_number = 0x829A, .tag_name = "ExposureTime",                   .format_pattern = "%s sec"},
    {.tag_number = 0x829D, .tag_name = "FNumber",                        .format_pattern = "F%0.1f"},
    {.tag_number = 0x83BB, .tag_name = "IPTC/NAA",                       .caption = "IPTC/NAA"},
    {.tag_number = 0x84E3, .tag_name = "IT8RasterPadding"},
    {.tag_number = 0x84E5, .tag_name = "IT8ColorTable"},
    {.tag_number = 0x8649, .tag_name = "ImageResourceInformation"},
    {.tag_number = 0x8769, .tag_name = "ExifOffset"},
    {.tag_number = 0x8773, .tag_name = "InterColorProfile"},
    {.tag_number = 0x8822, .tag_name = "ExposureProgram",                .code_list = "0:Unidentified,1:Manual,2:Normal,3:Aperture priority,4:Shutter priority,5:Creative(slow),6:Action(high-speed),7:Portrait mode,8:Landscape mode"},
    {.tag_number = 0x8824, .tag_name = "SpectralSensitivity"},
    {.tag_number = 0x8825, .tag_name = "GPSInfo"},
    {.tag_number = 0x8827, .tag_name = "ISOSpeedRatings"},
    {.tag_number = 0x8828, .tag_name = "OECF"},
    {.tag_number = 0x8829, .tag_name = "Interlace"},
    {.tag_number = 0x882A, .tag_name = "TimeZoneOffset"},
    {.tag_number = 0x882B, .tag_name = "SelfTimerMode"},
    {.tag_number = 0x9000, .tag_name = "ExifVersion"},
    {.tag_number = 0x9003, .tag_name = "DateTimeOriginal"},
    {.tag_number = 0x9004, .tag_name = "DateTimeDigitized"},
    {.tag_number = 0x9101, .tag_name = "ComponentsConfiguration",        .formatter = components_text},
    {.tag_number = 0x9102, .tag_name = "CompressedBitsPerPixel"},
    {.tag_number = 0x9201, .tag_name = "ShutterSpeedValue",              .formatter = shutter_speed_text},
    {.tag_number = 0x9202, .tag_name = "ApertureValue",                  .format_pattern = "F%0.1f"},
    {.tag_number = 0x9203, .tag_name = "BrightnessValue"},
    {.tag_number = 0x9204, .tag_name = "ExposureBiasValue"},
    {.tag_number = 0x9205, .tag_name = "MaxApertureValue",               .format_pattern = "F%0.1f"},
    {.tag_number = 0x9206, .tag_name = "SubjectDistance"},
    {.tag_number = 0x9207, .tag_name = "MeteringMode",                   .code_list = "0:Unknown,1:Average,2:Center,3:Spot,4:MultiSpot,5:MultiSegment,6:Partial"},
    {.tag_number = 0x9208, .tag_name = "LightSource",                    .code_list = "0:Unidentified,1:Daylight,2:Fluorescent,3:Tungsten,10:Flash,17:Std A,18:Std B,19:Std C"},
    {.tag_number = 0x9209, .tag_name = "Flash",                          .formatter = flash_text},
    {.tag_number = 0x920A, .tag_name = "FocalLength",                    .format_pattern = "%5.2f mm"},
    {.tag_number = 0x920B, .tag_name = "FlashEnergy"},
    {.tag_number = 0x920C, .tag_name = "SpatialFrequencyResponse"},
    {.tag_number = 0x920D, .tag_name = "Noise"},
    {.tag_number = 0x920E, .tag_name = "FocalPlaneXResolution"},
    {.tag_number = 0x920F, .tag_name = "FocalPlaneYResolution"},
    {.tag_number = 0x9210, .tag_name = "FocalPlaneResolutionUnit",       .code_list = "1:None Specified,2:Inch,3:Centimeter"},
    {.tag_number = 0x9211, .tag_name = "ImageNumber"},
    {.tag_number = 0x9212, .tag_name = "SecurityClassification"},
    {.tag_number = 0x9213, .tag_name = "ImageHistory"},
    {.tag_number = 0x9214, .tag_name = "SubjectLocation"},
    {.tag_number = 0x9215, .tag_name = "ExposureIndex"},
    {.tag_number = 0x9216, .tag_name = "TIFF/EPStandardID"},
    {.tag_number = 0x9217, .tag_name = "SensingMethod"},
    {.tag_number = 0x923F, .tag_name = "StoNits"},
    {.tag_number = 0x927C, .tag_name = "MakerNote"},
    {.tag_number = 0x9286, .tag_name = "UserComment",                    .formatter = user_comment_text},
    {.tag_number = 0x9290, .tag_name = "SubSecTime"},
    {.tag_number = 0x9291, .tag_name = "SubSecTimeOriginal"},
    {.tag_number = 0x9292, .tag_name = "SubSecTimeDigitized"},
    {.tag_number = 0x953C, .tag_name = "ImageSourceData"},
    {.tag_number = 0x9C9B, .tag_name = "Title",                          .formatter = wide_bytes_text},
    {.tag_number = 0x9C9C, .tag_name = "Comments",                       .formatter = wide_bytes_text},
    {.tag_number = 0x9C9D, .tag_name = "Author",                         .formatter = wide_bytes_text},
    {.tag_number = 0x9C9E, .tag_name = "Keywords",                       .formatter = wide_bytes_text},
    {.tag_number = 0x9C9F, .tag_name = "Subject",                        .formatter = wide_bytes_text},
    {.tag_number = 0xA000, .tag_name = "FlashPixVersion"},
    {.tag_number = 0xA001, .tag_name = "ColorSpace",                     .code_list = "0:sBW,1:sRGB"},
    {.tag_number = 0xA002, .tag_name = "ExifImageWidth"},
    {.tag_number = 0xA003, .tag_name = "ExifImageLength"},
    {.tag_number = 0xA004, .tag_name = "RelatedSoundFile"},
    {.tag_number = 0xA005, .tag_name = "InteroperabilityOffset"},
    {.tag_number = 0xA20B, .tag_name = "FlashEnergy"},
    {.tag_number = 0xA20C, .tag_name = "SpatialFrequencyResponse"},
    {.tag_number = 0xA20E, .tag_name = "FocalPlaneXResolution"},
    {.tag_number = 0xA20F, .tag_name = "FocalPlaneYResolution"},
    {.tag_number = 0xA210, .tag_name = "FocalPlaneResolutionUnit",       .code_list = "1:None Specified,2:Inch,3:Centimeter"},
    {.tag_number = 0xA211, .tag_name = "ImageNumber"},
    {.tag_number = 0xA212, .tag_name = "SecurityClassification"},
    {.tag_number = 0xA213, .tag_name = "ImageHistory"},
    {.tag_number = 0xA214, .tag_name = "SubjectLocation"},
    {.tag_number = 0xA215, .tag_name = "ExposureIndex"},
    {.tag_number = 0xA216, .tag_name = "TIFF/EPStandardID",              .caption = "TIFF/EPStandardID"},
    {.tag_number = 0xA217, .tag_name = "SensingMethod",                  .code_list = "0:Unknown,1:MonochromeArea,2:OneChipColorArea,3:TwoChipColorArea,4:ThreeChipColorArea,5:ColorSequentialArea,6:MonochromeLinear,7:TriLinear,8:ColorSequentialLinear"},
    {.tag_number = 0xA300, .tag_name = "FileSource",                     .code_list = "1:Unknown,3:Digital Still Camera"},
    {.tag_number = 0xA301, .tag_name = "SceneType",                      .code_list = "0:Unknown,1:Directly Photographed"},
    {.tag_number = 0xA302, .tag_name = "CFAPattern"},
    {.tag_number = 0xA401, .tag_name = "CustomRendered",                 .code_list = "0:Normal process,1:Custom process"},
    {.tag_number = 0xA402, .tag_name = "ExposureMode",                   .code_list = "0:Auto,1:Manual,2:Auto bracket"},
    {.tag_number = 0xA403, .tag_name = "WhiteBalance",                   .code_list = "0:Auto,1:Manual"},
    {.tag_number = 0xA404, .tag_name = "DigitalZoomRatio"},
    {.tag_number = 0xA405, .tag_name = "FocalLengthin35mmFilm",          .caption = "Focal Length in 35mm Film", .format_pattern = "%5.2f mm"},
    {.tag_number = 0xA406, .tag_name = "SceneCaptureType",               .code_list = "0:Standard,1:Landscape,2:Portrait,3:Night scene"},
    {.tag_number = 0xA407, .tag_name = "GainControl",                    .code_list = "0:None,1:Low gain up,2:High gain up,3:Low gain down,4:High gain down"},
    {.tag_number = 0xA408, .tag_name = "Contrast",                       .code_list = "0:Normal,1:Soft,2:Hard"},
    {.tag_number = 0xA409, .tag_name = "Saturation",                     .code_list = "0:Normal,1:Low,2:High"},
    {.tag_number = 0xA40A, .tag_name = "Sharpness",                      .code_list = "0:Normal,1:Soft,2:Hard"},
    {.tag_number = 0xA40B, .tag_name = "DeviceSettingDescription"},
    {.tag_number = 0xA40C, .tag_name = "SubjectDistanceRange",           .code_list = "0:Unknown,1:Macro,2:Close view,3:Distant view"},
    {.tag_number = 0xA420, .tag_name = "ImageUniqueID",                  .code_list = "0:Close view,1:Distant view"},
    {.tag_number = 0x0000, .tag_name = "Unknown"},
};

// Number 0 is a real tag here, so this table has no closing row and is searched whole. Several
// numbers also occur in exif_rows with another meaning: 0x0002 is GPSLatitude here and
// InteroperabilityVersion there. A number therefore names a tag only together with the directory
// kind. The four latitude and longitude values share one formatter, while their Ref rows are shown
// as they are decoded.
TTagEntry gps_rows[] = {
    {.tag_number = 0x0000, .tag_name = "GPSVersionID"},
    {.tag_number = 0x0001, .tag_name = "GPSLatitudeRef"},
    {.tag_number = 0x0002, .tag_name = "GPSLatitude",          .formatter = gps_angle_text},
    {.tag_number = 0x0003, .tag_name = "GPSLongitudeRef"},
    {.tag_number = 0x0004, .tag_name = "GPSLongitude",         .formatter = gps_angle_text},
    {.tag_number = 0x0005, .tag_name = "GPSAltitudeRef",       .code_list = "0:Sealevel"},
    {.tag_number = 0x0006, .tag_name = "GPSAltitude"},
    {.tag_number = 0x0007, .tag_name = "GPSTimeStamp",         .formatter = gps_time_text},
    {.tag_number = 0x0008, .tag_name = "GPSSatellites"},
    {.tag_number = 0x0009, .tag_name = "GPSStatus"},
    {.tag_number = 0x000A, .tag_name = "GPSMeasureMode"},
    {.tag_number = 0x000B, .tag_name = "GPSDOP"},
    {.tag_number = 0x000C, .tag_name = "GPSSpeedRef"},
    {.tag_number = 0x000D, .tag_name = "GPSSpeed"},
    {.tag_number = 0x000E, .tag_name = "GPSTrackRef"},
    {.tag_number = 0x000F, .tag_name = "GPSTrack"},
    {.tag_number = 0x0010, .tag_name = "GPSImageDirectionRef"},
    {.tag_number = 0x0011, .tag_name = "GPSImageDirection"},
    {.tag_number = 0x0012, .tag_name = "GPSMapDatum"},
    {.tag_number = 0x0013, .tag_name = "GPSDestLatitudeRef"},
    {.tag_number = 0x0014, .tag_name = "GPSDestLatitude",      .formatter = gps_angle_text},
    {.tag_number = 0x0015, .tag_name = "GPSDestLongitudeRef"},
    {.tag_number = 0x0016, .tag_name = "GPSDestLongitude",     .formatter = gps_angle_text},
    {.tag_number = 0x0017, .tag_name = "GPSDestBearingkRef"},
    {.tag_number = 0x0018, .tag_name = "GPSDestBearing"},
    {.tag_number = 0x0019, .tag_name = "GPSDestDistanceRef"},
    {.tag_number = 0x001A, .tag_name = "GPSDestDistance"},
    {.tag_number = 0x001B, .tag_name = "GPSProcessingMode"},
    {.tag_number = 0x001C, .tag_name = "GPSAreaInformation"},
    {.tag_number = 0x001D, .tag_name = "GPSDateStamp"},
    {.tag_number = 0x001E, .tag_name = "GPSDifferential"},
};
// clang-format on
static_assert(std::size(exif_rows) == exif_table_size);
// A row added above needs its size constant in the header raised as well, or the build stops here.
// The GPS numbers 0x00 to 0x1E make 31 rows. The check covers the count alone: a number entered
// twice would still compile, and find_row_index would then reach just the first of the two rows.
static_assert(std::size(gps_rows) == gps_table_size);

// Rows 0-249 of exif_rows; the closing row is the default, never a match.
constexpr std::size_t exif_tag_rows = exif_table_size - 1;

}  // namespace

// The span views exif_rows and copies nothing, so captions written later by fill_captions show
// through it, while users of the header get const access. constinit makes the compiler prove that
// the span is set before any dynamic initialisation runs. That covers its pointer and extent, not
// the rows: their longer strings need the heap and are built at run time, so a static initialiser
// in another source file must not count on reading them.
constinit const std::span<const TTagEntry, exif_table_size> exif_tag_table{exif_rows};
// In this table the index and the tag number coincide, for instance index 7 for GPSTimeStamp with
// number 0x0007. The lookups do not rely on that and compare the numbers.
constinit const std::span<const TTagEntry, gps_table_size> gps_tag_table{gps_rows};
// This is a reference to element 250 of the array, not a copy, so it has the address of the
// table's last row and shows the caption that fill_captions puts there. The row has to stay last:
// otherwise this name would be bound to an ordinary tag, and number 0 would be among the rows that
// find_tag_row searches.
const TTagEntry& unknown_tag_row = exif_rows[exif_table_size - 1];
// Both this entry and unknown_tag_row carry number 0, so the number does not tell them apart; the
// name does, being empty here. The object lies outside the tables, so fill_captions leaves its
// caption empty too.
const TTagEntry empty_tag_entry{};

// BitsPerSample becomes Bits Per Sample. A run of capitals stays together and the word that
// follows sticks to it: ISOSpeedRatings gives ISOSpeed Ratings and GPSLatitudeRef gives
// GPSLatitude Ref. An empty name gives an empty caption.
std::string spaced_caption(const std::string& name) {
    std::string caption;
    for (std::size_t i = 0; i < name.size(); ++i) {
        // Digits and punctuation count as non-capitals. T4Options becomes T4 Options, and IPTC/NAA
        // would become IPTC/ NAA if its row did not bring a caption of its own. Starting at index
        // 2 keeps a single small first letter attached, so a name such as sRGB stays whole, and it
        // also keeps name[i - 1] inside the text.
        if (i >= 2 && ascii::is_upper(name[i]) && !ascii::is_upper(name[i - 1])) caption += ' ';
        // The character is added in every round, with or without a space before it, so the caption
        // differs from the name by the added spaces alone.
        caption += name[i];
    }
    return caption;
}

// This has to run before a row is copied for display: a TTagEntry copied earlier keeps its empty
// caption, because copies are independent of the table. Searches by number or name work without
// it, since they do not look at captions. The strings are changed in place and readers take no
// lock, so a thread that reads rows must have made this call itself or be ordered after it in some
// other way.
void fill_captions() {
    // The flag is shared by all callers because it is a function-local static; a plain local
    // variable would let each call fill the tables again, and threads could then write the same
    // strings at once.
    static std::once_flag filled;
    // call_once sets the flag when the lambda returns normally. If building a string throws, the
    // exception goes to the caller and a later call runs the lambda again. Rows finished before
    // the failure have a caption by then and are skipped, so the second run completes the first.
    std::call_once(filled, [] {
        // The loop takes in the closing row as well, so an unknown tag also has a caption. The
        // test for an empty caption protects the rows that set one: FocalLengthin35mmFilm would
        // otherwise read Focal Lengthin35mm Film.
        for (TTagEntry& row : exif_rows)
            if (row.caption.empty()) row.caption = spaced_caption(row.tag_name);
        // No GPS row sets a caption, so each gets the spaced form here; GPSDateStamp becomes
        // GPSDate Stamp. A caption added to a row later would be kept, as in the Exif table.
        for (TTagEntry& row : gps_rows)
            if (row.caption.empty()) row.caption = spaced_caption(row.tag_name);
    });
}

// The result refers to static storage and stays valid until the program ends; a caller that fills
// in a value needs a copy of its own. For number 0x0002 the kind gps_directory gives GPSLatitude
// and image_directory gives InteroperabilityVersion. Number 0x001F lies beyond the GPS table and
// gives the unknown row. That row carries number 0, so after a miss the number looked for is not
// in the result and the caller has to keep it.
const TTagEntry& find_tag_row(std::uint16_t tag_number, int kind) {
    // The span stays empty when the kind is neither of the two below. A search in an empty span
    // returns -1, so an unsupported kind takes the same way out as an unknown number.
    std::span<const TTagEntry> rows;
    // first<exif_tag_rows>() leaves out the closing row, so number 0 in an image directory counts
    // as a miss. The GPS table is taken whole, because there number 0 names GPSVersionID.
    if (kind == image_directory)
        rows = exif_tag_table.first<exif_tag_rows>();
    else if (kind == gps_directory)
        rows = gps_tag_table;
    // The index counts from the start of rows. Both spans begin at the first element of their
    // table, so it is also the index in that table.
    const int index = find_row_index(tag_number, rows);
    // Index 0 is a valid hit on the first row, so the test is for a negative result, and the
    // conversion to std::size_t is made after it. The element belongs to the static array and not
    // to the local span, so the reference outlives this call.
    return index >= 0 ? rows[std::size_t(index)] : unknown_tag_row;
}

// The text is compared with the names, not the captions, so ImageWidth is found and Image Width is
// not. Some names occur twice: FlashEnergy belongs to 0x920B and to 0xA20B, and the earlier row
// wins, which leaves the later one reachable by number alone. Ignoring case lets
// add_focal_length_35mm ask for FocalLengthIn35mmFilm although the table writes a small i.
int find_tag_index_by_name(const std::string& name) {
    // The loop stops before the closing row, so the name Unknown is not found. It walks exif_rows,
    // but exif_tag_table views the same array from its start, so the result fits either;
    // ImageWidth gives 5.
    for (std::size_t i = 0; i < exif_tag_rows; ++i)
        if (ascii::equal_ignoring_case(exif_rows[i].tag_name, name)) return int(i);
    // Unless the name is known to be in the table, a caller has to test for -1 before indexing,
    // because converted to std::size_t it becomes the largest possible value.
    return -1;
}

// The index counts from the start of the span that is passed, which may be a part of a table.
// Given the whole of exif_tag_table, number 0 finds the closing row at index 250, which is why
// find_tag_row passes a shortened span. Of several rows with the same number the first is
// reported, whereas code_list_of takes the last.
int find_row_index(std::uint16_t tag_number, std::span<const TTagEntry> rows) {
    for (std::size_t i = 0; i < rows.size(); ++i)
        if (rows[i].tag_number == tag_number) return int(i);
    // An empty table also ends here, since the loop body does not run for it.
    return -1;
}

// The scan does not stop at a match, so a later row with the same number overrides an earlier one,
// even when the later list is empty. For a number that occurs once the list comes from the row
// that find_row_index reports. Number 0x0128 in exif_tag_table gives 1:None
// Specified,2:Inch,3:Centimeter, the form that decode_code searches.
std::string code_list_of(std::uint16_t tag_number, std::span<const TTagEntry> rows) {
    std::string codes;
    // Each match replaces the whole list; the lists of duplicate rows are not joined.
    for (const TTagEntry& row : rows)
        if (row.tag_number == tag_number) codes = row.code_list;
    // An empty text can mean that no row has the number or that its row has no codes. A caller
    // that must tell the two apart needs find_row_index. The returned string is a copy, so
    // changing it leaves the table alone.
    return codes;
}

}  // namespace pixelvane
