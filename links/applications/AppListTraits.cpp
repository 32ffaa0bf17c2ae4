/*
 * Holds the two fixed sets of texts, value names, formats and help topics that turn the shared
 * page class and add dialog into the image or the text variant. Both sets are built from string
 * literals, so their views stay valid for the whole run. The value names, subkeys and format names
 * are also the registry layout, so changing one cuts the link off from values already stored.
 */
#include "links/applications/AppListTraits.h"

namespace kf::applications {

const AppListTraits& imageListTraits()
{
    // The object is made on the first call and lives until the program ends, which lets a page
    // keep a plain reference to it. The initializers must follow the order in which the struct
    // declares its fields. The subkey, option names and empty text names here are the ones
    // ApplicationRecords.cpp reads.
    static const AppListTraits traits{
        .pictureModule = "PictureLink",
        .title = "Image Documents",
        .subkey = "\\Simple Images",
        .note = "The applications in this group are designed to work with image documents only.",
        .optionGroup = "Color document handling",
        .options = {{{"UseScreenDpi", "Convert Bitmaps using Screen Resolution"}, {"ConvertToJpeg", "Convert Bitmaps to JPEG"}}},
        .frameCaption = "Keyfold 4.6 Link Properties",
        .pageAnchor = "#image_documents_properties.htm",
        .addCaption = "Add Simple Image Link",
        .addStep4 = "Step 4: Select the image formats supported by this application",
        .addAnchor = "#adding_image_editor_applications.htm",
        .formats = {{{"Windows Bitmap File (*.BMP)", "BMP"},
                     {"Tagged Information File (*.TIF)", "TIF"},
                     {"JPEG Compressed File (*.JPG)", "JPG"},
                     {"Compugraphics File (*.GIF)", "GIF"},
                     {"Portable Network Graphics File (*.PNG)", "PNG"}}},
        .emptyTexts = {"Invokeparam1", "Invokeparam2"},
        .topicList = 4601, .topicDelete = 4602, .topicAdd = 4603, .topicOption1 = 4605, .topicOption2 = 4606,
        .topicPath = 4607, .topicBrowse = 4608, .topicName = 4609, .topicIcons = 4610, .topicFormats = 4611,
    };
    return traits;
}

const AppListTraits& textListTraits()
{
    // The position in options ties things together: entry 0 is written from values[0] by
    // writeAppOptions. The last two formats show the same file pattern and differ only in the
    // stored names, PDF and SPDF.
    static const AppListTraits traits{
        .pictureModule = "Documents",
        .title = "Text Documents",
        .subkey = "\\Text Documents",
        .note = "The applications in this group can accept text based documents only.",
        .optionGroup = "General OCR settings",
        .options = {{{"SendEmptyFile", "Always send a file, even when no text was found"},
                     {"ShowMessages", "Show message if text recognition failed"}}},
        .frameCaption = "Keyfold 4.6 Link Properties",
        .pageAnchor = "#text_documents_properties.htm",
        .addCaption = "Add Text Based Link",
        .addStep4 = "Step 4: Select the text formats supported by this application",
        .addAnchor = "#adding_text_editor_applications.htm",
        .formats = {{{"HTML Formatted file (*.HTML)", "HTML"},
                     {"Rich Text Format (*.RTF)", "RTF"},
                     {"Standard ASCII text file (*.TXT)", "TXT"},
                     {"Adobe PDF format (*.PDF)", "PDF"},
                     {"Adobe searchable PDF (*.PDF)", "SPDF"}}},
        .emptyTexts = {"InvokeParameters", "InvokeThroughServer"},
        .topicList = 4301, .topicDelete = 4302, .topicAdd = 4303, .topicOption1 = 4305, .topicOption2 = 4306,
        .topicPath = 4307, .topicBrowse = 4308, .topicName = 4309, .topicIcons = 4310, .topicFormats = 4311,
    };
    return traits;
}

} // namespace kf::applications
