// XMP model: packets and nodes, the standard schema catalogue, node typing, lookups, and the
// shared services (comparison, PDF to XMP dates, escaping, uuids).
#include "pc_xmp.h"

#include "pc_format.h"
#include "pc_limits.h"
#include "pc_logging.h"
#include "pc_md5.h"
#include "pc_optparse.h"
#include "pc_util.h"

#include <climits>
#include <cstring>
#include <ctime>
#include <new>
#include <string>
#include <unordered_map>
#include <vector>

// ---- catalogue ------------------------------------------------------------------------------

namespace
{
constexpr uint32_t XT = XMP_TEXT;
constexpr uint32_t XBAG = XMP_ARRAY | XMP_BAG;
constexpr uint32_t XSEQ = XMP_ARRAY | XMP_SEQ;
// The language alternative carries XMP_ALT as well as its own bit, so a test for plain
// alternatives matches it too; code that must tell them apart has to look at XMP_LANGALT.
constexpr uint32_t XLANGALT = XMP_ARRAY | XMP_LANGALT | XMP_ALT;
constexpr uint32_t XALT = XMP_ARRAY | XMP_ALT;
constexpr uint32_t XDATE = XMP_DATE;
// A sequence of dates has container bits beside XMP_DATE. pdc_xmp_create_tree_node converts a
// value only when no container bit is set, so text given directly to such a node is stored as it
// came.
constexpr uint32_t XDATESEQ = XMP_ARRAY | XMP_DATE | XMP_SEQ;
constexpr uint32_t XID = XMP_IDENT;
constexpr uint32_t XMIME = XMP_MIME;
// Lacks XMP_ARRAY, unlike XSEQ, so tests for the array bit do not match it.
constexpr uint32_t XSEQONLY = XMP_SEQ;
constexpr uint32_t XKEEP = XMP_KEEP | XMP_TEXT;
constexpr uint32_t XAPPENDBAG = XMP_APPEND | XMP_ARRAY | XMP_BAG;

// Each schema's table ends at the row with an empty name, where pdc_xmp_find_standard_property
// stops; a table without that row would be read past its end. The lookup compares only the part
// after the colon and accepts a row when its mode is at least the packet's: a row with mode 0x3
// serves packet modes up to 3, one with 0x2 stops matching at mode 3.
const pdc_xmp_property xmp_dc_proplist[] = {
    {"dc:contributor", XBAG, 1, 0x3},
    {"dc:coverage", XT, 1, 0x3},
    {"dc:creator", XSEQ, 1, 0x3},
    {"dc:date", XDATESEQ, 1, 0x3},
    {"dc:description", XLANGALT, 1, 0x3},
    {"dc:format", XMIME, 1, 0x3},
    {"dc:identifier", XT, 1, 0x3},
    {"dc:language", XBAG, 1, 0x3},
    {"dc:publisher", XBAG, 1, 0x3},
    {"dc:relation", XBAG, 1, 0x3},
    {"dc:rights", XLANGALT, 1, 0x3},
    {"dc:source", XT, 1, 0x3},
    {"dc:subject", XBAG, 1, 0x3},
    {"dc:title", XLANGALT, 1, 0x3},
    {"dc:type", XBAG, 1, 0x3},
    {"", XMP_PLAIN, 0x1, 0x3},
};
const pdc_xmp_property xmp_pdf_proplist[] = {
    {"pdf:Keywords", XT, 1, 0x3},
    {"pdf:PDFVersion", XT, 1, 0x3},
    {"pdf:Producer", XT, 1, 0x3},
    {"", XMP_PLAIN, 0x1, 0x3},
};
const pdc_xmp_property xmp_xmp_proplist[] = {
    {"xmp:Advisory", XBAG, 1, 0x3},    {"xmp:BaseURL", XT, 1, 0x3},
    {"xmp:CreateDate", XDATE, 1, 0x3}, {"xmp:CreatorTool", XT, 1, 0x3},
    {"xmp:Identifier", XBAG, 1, 0x3},  {"xmp:MetadataDate", XDATE, 1, 0x3},
    {"xmp:ModifyDate", XDATE, 1, 0x3}, {"xmp:Nickname", XT, 1, 0x3},
    {"xmp:Thumbnails", XALT, 1, 0x3},  {"xmp:Label", XT, 0x2, 0x2},
    {"xmp:Rating", XT, 0x2, 0x2},      {"", XMP_PLAIN, 0x1, 0x3},
};
const pdc_xmp_property xmp_xmpMM_proplist[] = {
    {"xmpMM:DerivedFrom", XT, 1, 0x3},
    {"xmpMM:DocumentID", XID, 1, 0x3},
    {"xmpMM:History", XSEQ, 1, 0x3},
    {"xmpMM:ManageTo", XID, 1, 0x3},
    {"xmpMM:ManageUI", XID, 1, 0x3},
    {"xmpMM:ManagedFrom", XT, 1, 0x3},
    {"xmpMM:Manager", XT, 1, 0x3},
    {"xmpMM:ManagerVariant", XT, 1, 0x3},
    {"xmpMM:RenditionClass", XKEEP, 0x102, 0x3},
    {"xmpMM:RenditionParams", XT, 1, 0x3},
    {"xmpMM:VersionID", XKEEP, 0x102, 0x3},
    {"xmpMM:Versions", XSEQ, 1, 0x3},
    {"xmpMM:InstanceID", XID, 1, 0x3},
    {"", XMP_PLAIN, 0x1, 0x3},
};
const pdc_xmp_property xmp_xmpBJ_proplist[] = {
    {"xmpBJ:JobRef", XBAG, 1, 0x3},
    {"", XMP_PLAIN, 0x1, 0x3},
};
const pdc_xmp_property xmp_xmpRights_proplist[] = {
    {"xmpRights:Certificate", XT, 1, 0x3},  {"xmpRights:Marked", XT, 1, 0x3},
    {"xmpRights:Owner", XBAG, 1, 0x3},      {"xmpRights:UsageTerms", XLANGALT, 1, 0x3},
    {"xmpRights:WebStatement", XT, 1, 0x3}, {"", XMP_PLAIN, 0x1, 0x3},
};
// The names here start with another prefix than the schema row that refers to the table (xmpG).
// That does no harm to the lookup, which finds the table through the schema row and then compares
// local names such as "cyan" only.
const pdc_xmp_property xmp_xapG_proplist[] = {
    {"xapG:A", XT, 0x2, 0x2},     {"xapG:B", XT, 0x2, 0x2},          {"xapG:L", XT, 0x2, 0x2},
    {"xapG:cyan", XT, 0x2, 0x2},  {"xapG:magenta", XT, 0x2, 0x2},    {"xapG:yellow", XT, 0x2, 0x2},
    {"xapG:black", XT, 0x2, 0x2}, {"xapG:red", XT, 0x2, 0x2},        {"xapG:green", XT, 0x2, 0x2},
    {"xapG:blue", XT, 0x2, 0x2},  {"xapG:swatchName", XT, 0x2, 0x2}, {"xapG:mode", XT, 0x2, 0x2},
    {"xapG:type", XT, 0x2, 0x2},  {"", XMP_PLAIN, 0x1, 0x3},
};
const pdc_xmp_property xmp_stFnt_proplist[] = {
    {"stFnt:childFontFiles", XSEQ, 0x2, 0x2},
    {"stFnt:composite", XSEQONLY, 0x2, 0x2},
    {"stFnt:fontFace", XT, 0x2, 0x2},
    {"stFnt:fontFamily", XT, 0x2, 0x2},
    {"stFnt:fontFileName", XT, 0x2, 0x2},
    {"stFnt:fontName", XT, 0x2, 0x2},
    {"stFnt:fontType", XT, 0x2, 0x2},
    {"stFnt:versionString", XT, 0x2, 0x2},
    {"", XMP_PLAIN, 0x1, 0x3},
};
const pdc_xmp_property xmp_xmpTPg_proplist[] = {
    {"xmpTPg:MaxPageSize", XT, 1, 0x3},    {"xmpTPg:NPages", XT, 1, 0x3},
    {"xmpTPg:Colorants", XSEQ, 0x2, 0x2},  {"xmpTPg:Fonts", XBAG, 0x2, 0x2},
    {"xmpTPg:PlateNames", XSEQ, 0x2, 0x2}, {"", XMP_PLAIN, 0x1, 0x3},
};
const pdc_xmp_property xmp_xmpDM_proplist[] = {
    {"xmpDM:comment", XT, 0x2, 0x2},
    {"xmpDM:duration", XT, 0x2, 0x2},
    {"xmpDM:frameOverlappingPercentage", XT, 0x2, 0x2},
    {"xmpDM:frameSize", XT, 0x2, 0x2},
    {"xmpDM:location", XT, 0x2, 0x2},
    {"xmpDM:managed", XT, 0x2, 0x2},
    {"xmpDM:name", XT, 0x2, 0x2},
    {"xmpDM:path", XT, 0x2, 0x2},
    {"xmpDM:quality", XT, 0x2, 0x2},
    {"xmpDM:riseInDecibel", XT, 0x2, 0x2},
    {"xmpDM:riseInTimeDuration", XT, 0x2, 0x2},
    {"xmpDM:scale", XT, 0x2, 0x2},
    {"xmpDM:startTime", XT, 0x2, 0x2},
    {"xmpDM:target", XT, 0x2, 0x2},
    {"xmpDM:timeFormat", XT, 0x2, 0x2},
    {"xmpDM:timeValue", XT, 0x2, 0x2},
    {"xmpDM:track", XT, 0x2, 0x2},
    {"xmpDM:type", XT, 0x2, 0x2},
    {"xmpDM:useFileBeatsMarker", XT, 0x2, 0x2},
    {"xmpDM:value", XT, 0x2, 0x2},
    {"xmpDM:webStatement", XT, 0x2, 0x2},
    {"", XMP_PLAIN, 0x1, 0x3},
};
const pdc_xmp_property xmp_pdfe_proplist[] = {
    {"pdfe:ISOPDFEVersion", XT, 0xC00, 0x3},
    {"", XMP_PLAIN, 0x1, 0x3},
};
const pdc_xmp_property xmp_pdfuaid_proplist[] = {
    {"pdfuaid:part", XT, 0xC002, 0x3},
    {"pdfuaid:corr", XT, 0xC002, 0x3},
    {"pdfuaid:amd", XT, 0xC002, 0x3},
    {"", XMP_PLAIN, 0x1, 0x3},
};
const pdc_xmp_property xmp_pdfvtid_proplist[] = {
    {"pdfvtid:GTS_PDFVTVersion", XT, 0x3002, 0x3},
    {"pdfvtid:GTS_PDFVTModDate", XDATE, 0x3002, 0x3},
    {"", XMP_PLAIN, 0x1, 0x3},
};
const pdc_xmp_property xmp_pdfaid_proplist[] = {
    {"pdfaid:conformance", XT, 0x42, 0x3},
    {"pdfaid:part", XT, 0x42, 0x3},
    {"pdfaid:amd", XT, 0x42, 0x3},
    {"", XMP_PLAIN, 0x1, 0x3},
};
const pdc_xmp_property xmp_pdfaExtension_proplist[] = {
    {"pdfaExtension:schemas", XAPPENDBAG, 0x2, 0x3},
    {"", XMP_PLAIN, 0x1, 0x3},
};
const pdc_xmp_property xmp_pdfaSchema_proplist[] = {
    {"pdfaSchema:namespaceURI", XT, 0x2, 0x3}, {"pdfaSchema:prefix", XT, 0x2, 0x3},
    {"pdfaSchema:property", XSEQ, 0x2, 0x3},   {"pdfaSchema:schema", XT, 0x2, 0x3},
    {"pdfaSchema:valueType", XSEQ, 0x2, 0x3},  {"", XMP_PLAIN, 0x1, 0x3},
};
const pdc_xmp_property xmp_pdfaProperty_proplist[] = {
    {"pdfaProperty:category", XT, 0x2, 0x3},
    {"pdfaProperty:description", XT, 0x2, 0x3},
    {"pdfaProperty:name", XT, 0x2, 0x3},
    {"pdfaProperty:valueType", XT, 0x2, 0x3},
    {"", XMP_PLAIN, 0x1, 0x3},
};
const pdc_xmp_property xmp_pdfaType_proplist[] = {
    {"pdfaType:description", XT, 0x2, 0x3},  {"pdfaType:field", XSEQ, 0x2, 0x3},
    {"pdfaType:namespaceURI", XT, 0x2, 0x3}, {"pdfaType:prefix", XT, 0x2, 0x3},
    {"pdfaType:type", XT, 0x2, 0x3},         {"", XMP_PLAIN, 0x1, 0x3},
};
const pdc_xmp_property xmp_pdfaField_proplist[] = {
    {"pdfaField:description", XT, 0x2, 0x3},
    {"pdfaField:name", XT, 0x2, 0x3},
    {"pdfaField:valueType", XT, 0x2, 0x3},
    {"", XMP_PLAIN, 0x1, 0x3},
};
const pdc_xmp_property xmp_pdfxid_proplist[] = {
    {"pdfxid:GTS_PDFXVersion", XT, 0x302, 0x3},
    {"pdfxid:Trapped", XT, 0x102, 0x3},
    {"", XMP_PLAIN, 0x1, 0x3},
};
// SupplementalCategories stands here twice, as text with mode 0x1 and as a bag with mode 0x2. In a
// packet of mode 1 both rows match and their types are added together; in mode 2 only the bag row
// is left.
const pdc_xmp_property xmp_photoshop_proplist[] = {
    {"photoshop:AuthorsPosition", XT, 1, 0x3},
    {"photoshop:CaptionWriter", XT, 1, 0x3},
    {"photoshop:Category", XT, 1, 0x3},
    {"photoshop:City", XT, 1, 0x3},
    {"photoshop:Country", XT, 1, 0x3},
    {"photoshop:Credit", XT, 1, 0x3},
    {"photoshop:DateCreated", XDATE, 1, 0x3},
    {"photoshop:Headline", XT, 1, 0x3},
    {"photoshop:Instructions", XT, 1, 0x3},
    {"photoshop:Source", XT, 1, 0x3},
    {"photoshop:State", XT, 1, 0x3},
    {"photoshop:SupplementalCategories", XT, 1, 0x1},
    {"photoshop:SupplementalCategories", XBAG, 0x2, 0x2},
    {"photoshop:TransmissionReference", XT, 1, 0x3},
    {"photoshop:Urgency", XT, 1, 0x3},
    {"", XMP_PLAIN, 0x1, 0x3},
};
const pdc_xmp_property xmp_exif_proplist[] = {
    {"exif:Columns", XT, 0x2, 0x2},    {"exif:Fired", XT, 0x2, 0x2},
    {"exif:Function", XT, 0x2, 0x2},   {"exif:Mode", XT, 0x2, 0x2},
    {"exif:Names", XSEQ, 0x2, 0x2},    {"exif:RedEyeMode", XT, 0x2, 0x2},
    {"exif:Return", XT, 0x2, 0x2},     {"exif:Rows", XT, 0x2, 0x2},
    {"exif:Settings", XSEQ, 0x2, 0x2}, {"exif:Values", XSEQ, 0x2, 0x2},
    {"", XMP_PLAIN, 0x1, 0x3},
};
const pdc_xmp_property xmp_exif_aux_proplist[] = {
    {"aux:Lens", XT, 0x2, 0x2},
    {"aux:SerialNumber", XT, 0x2, 0x2},
    {"", XMP_PLAIN, 0x1, 0x3},
};
const pdc_xmp_property xmp_tiff_proplist[] = {
    {"tiff:Artist", XT, 1, 0x3},
    {"tiff:BitsPerSample", XSEQ, 1, 0x3},
    {"tiff:Compression", XT, 1, 0x3},
    {"tiff:Copyright", XLANGALT, 1, 0x3},
    {"tiff:DateTime", XDATE, 1, 0x3},
    {"tiff:ImageDescription", XLANGALT, 1, 0x3},
    {"tiff:ImageLength", XT, 1, 0x3},
    {"tiff:ImageWidth", XT, 1, 0x3},
    {"tiff:Make", XT, 1, 0x3},
    {"tiff:Model", XT, 1, 0x3},
    {"tiff:Orientation", XT, 1, 0x3},
    {"tiff:PhotometricInterpretation", XT, 1, 0x3},
    {"tiff:PlanarConfiguration", XT, 1, 0x3},
    {"tiff:PrimaryChromaticities", XSEQ, 1, 0x3},
    {"tiff:ReferenceBlackWhite", XSEQ, 1, 0x3},
    {"tiff:ResolutionUnit", XT, 1, 0x3},
    {"tiff:SamplesPerPixel", XT, 1, 0x3},
    {"tiff:Software", XT, 1, 0x3},
    {"tiff:TransferFunction", XSEQ, 1, 0x3},
    {"tiff:WhitePoint", XSEQ, 1, 0x3},
    {"tiff:XResolution", XT, 1, 0x3},
    {"tiff:YCbCrCoefficients", XSEQ, 1, 0x3},
    {"tiff:YCbCrPositioning", XT, 1, 0x3},
    {"tiff:YCbCrSubSampling", XSEQ, 1, 0x3},
    {"tiff:YResolution", XT, 1, 0x3},
    {"", XMP_PLAIN, 0x1, 0x3},
};
const pdc_xmp_property xmp_Dimension_proplist[] = {
    {"stDim:w", XT, 1, 0x3},
    {"stDim:h", XT, 1, 0x3},
    {"stDim:unit", XT, 1, 0x3},
    {"", XMP_PLAIN, 0x1, 0x3},
};
const pdc_xmp_property xmp_xapGImg_proplist[] = {
    {"xapGImg:format", XT, 1, 0x3}, {"xapGImg:height", XT, 1, 0x3}, {"xapGImg:width", XT, 1, 0x3},
    {"xapGImg:image", XT, 1, 0x3},  {"", XMP_PLAIN, 0x1, 0x3},
};
const pdc_xmp_property xmp_xapResourceEvent_proplist[] = {
    {"stEvt:action", XT, 1, 0x3},     {"stEvt:instanceID", XID, 1, 0x3},
    {"stEvt:parameters", XT, 1, 0x3}, {"stEvt:softwareAgent", XT, 1, 0x3},
    {"stEvt:when", XDATE, 1, 0x3},    {"", XMP_PLAIN, 0x1, 0x3},
};
const pdc_xmp_property xmp_xapResourceRef_proplist[] = {
    {"stRef:documentID", XID, 1, 0x3},    {"stRef:instanceID", XID, 1, 0x3},
    {"stRef:manageTo", XT, 1, 0x3},       {"stRef:manageUI", XT, 1, 0x3},
    {"stRef:manager", XT, 1, 0x3},        {"stRef:managerVariant", XT, 1, 0x3},
    {"stRef:renditionClass", XT, 1, 0x3}, {"stRef:renditionParams", XT, 1, 0x3},
    {"stRef:versionID", XT, 1, 0x3},      {"", XMP_PLAIN, 0x1, 0x3},
};
const pdc_xmp_property xmp_xapVersion_proplist[] = {
    {"stVer:comments", XT, 1, 0x3}, {"stVer:event", XT, 1, 0x3},
    {"stVer:modifier", XT, 1, 0x3}, {"stVer:modifyDate", XDATE, 1, 0x3},
    {"stVer:version", XT, 1, 0x3},  {"", XMP_PLAIN, 0x1, 0x3},
};
const pdc_xmp_property xmp_xapJob_proplist[] = {
    {"stJob:id", XT, 1, 0x3},
    {"stJob:name", XT, 1, 0x3},
    {"stJob:url", XT, 1, 0x3},
    {"", XMP_PLAIN, 0x1, 0x3},
};
const pdc_xmp_property xmp_xmpidq_proplist[] = {
    {"xmpidq:Scheme", XT, 1, 0x3},
    {"", XMP_PLAIN, 0x1, 0x3},
};
} // namespace

const char *const pdc_xmp_ns_x = "adobe:ns:meta/";
const char *const pdc_xmp_ns_rdf = "http://www.w3.org/1999/02/22-rdf-syntax-ns#";

// Row positions matter. pdc__xmp_create_packet appends the xap aliases to rows 2, 3 and 6, so xmp,
// xmpMM and xmpRights must stay there. Prefixes are searched as substrings from the first row on,
// so a short prefix has to stand before the longer ones that contain it: pdfx before pdfxid, exif
// before exif_aux, xmpG before xmpGImg. A null table means that the schema's URI is known but
// there are no property types to look up.
const pdc_xmp_schema_row standard_schema[PDC_XMP_NSCHEMAS + 1] = {
    {"dc", "http://purl.org/dc/elements/1.1/", xmp_dc_proplist},
    {"pdf", "http://ns.adobe.com/pdf/1.3/", xmp_pdf_proplist},
    {"xmp", "http://ns.adobe.com/xap/1.0/", xmp_xmp_proplist},
    {"xmpMM", "http://ns.adobe.com/xap/1.0/mm/", xmp_xmpMM_proplist},
    {"xmpS", "http://ns.adobe.com/xap/1.0/s/", nullptr},
    {"xmpBJ", "http://ns.adobe.com/xap/1.0/bj/", xmp_xmpBJ_proplist},
    {"xmpRights", "http://ns.adobe.com/xap/1.0/rights/", xmp_xmpRights_proplist},
    {"xmpG", "http://ns.adobe.com/xap/1.0/g/", xmp_xapG_proplist},
    {"stFnt", "http://ns.adobe.com/xap/1.0/sType/Font#", xmp_stFnt_proplist},
    {"xmpTPg", "http://ns.adobe.com/xap/1.0/t/pg/", xmp_xmpTPg_proplist},
    {"xmpDM", "http://ns.adobe.com/xmp/1.0/DynamicMedia/", xmp_xmpDM_proplist},
    {"pdfe", "http://www.aiim.org/pdfe/ns/id/", xmp_pdfe_proplist},
    {"pdfuaid", "http://www.aiim.org/pdfua/ns/id/", xmp_pdfuaid_proplist},
    {"pdfvtid", "http://www.npes.org/pdfvt/ns/id/", xmp_pdfvtid_proplist},
    {"pdfaid", "http://www.aiim.org/pdfa/ns/id/", xmp_pdfaid_proplist},
    {"pdfaExtension", "http://www.aiim.org/pdfa/ns/extension/", xmp_pdfaExtension_proplist},
    {"pdfaSchema", "http://www.aiim.org/pdfa/ns/schema#", xmp_pdfaSchema_proplist},
    {"pdfaProperty", "http://www.aiim.org/pdfa/ns/property#", xmp_pdfaProperty_proplist},
    {"pdfaType", "http://www.aiim.org/pdfa/ns/type#", xmp_pdfaType_proplist},
    {"pdfaField", "http://www.aiim.org/pdfa/ns/field#", xmp_pdfaField_proplist},
    {"pdfx", "http://ns.adobe.com/pdfx/1.3/", nullptr},
    {"pdfxid", "http://www.npes.org/pdfx/ns/id/", xmp_pdfxid_proplist},
    {"photoshop", "http://ns.adobe.com/photoshop/1.0/", xmp_photoshop_proplist},
    {"crs", "http://ns.adobe.com/camera-raw-settings/1.0/", nullptr},
    {"exif", "http://ns.adobe.com/exif/1.0/", xmp_exif_proplist},
    {"exif_aux", "http://ns.adobe.com/exif/1.0/aux/", xmp_exif_aux_proplist},
    {"tiff", "http://ns.adobe.com/tiff/1.0/", xmp_tiff_proplist},
    {"Iptc4xmpCore", "http://iptc.org/std/Iptc4xmpCore/1.0/xmlns/", nullptr},
    {"stDim", "http://ns.adobe.com/xap/1.0/sType/Dimensions#", xmp_Dimension_proplist},
    {"xmpGImg", "http://ns.adobe.com/xap/1.0/g/img/", xmp_xapGImg_proplist},
    {"stEvt", "http://ns.adobe.com/xap/1.0/sType/ResourceEvent#", xmp_xapResourceEvent_proplist},
    {"stRef", "http://ns.adobe.com/xap/1.0/sType/ResourceRef#", xmp_xapResourceRef_proplist},
    {"stVer", "http://ns.adobe.com/xap/1.0/sType/Version#", xmp_xapVersion_proplist},
    {"stJob", "http://ns.adobe.com/xap/1.0/sType/Job#", xmp_xapJob_proplist},
    {"xmpidq", "http://ns.adobe.com/xmp/Identifier/qual/1.0/", xmp_xmpidq_proplist},
    {"", "", nullptr},
};

// Maps document info keys to XMP properties. Several rows may share a key, and their order is a
// preference: a lookup of "Title" without a prefix gets the dc row because it comes first. The
// rows with xap prefixes are alternative spellings and do not count as separate properties in
// pdc_xmp_key_has_aliases. The row with the empty key ends every loop over the table.
const pdc_xmp_docinfo docinfo_properties[] = {
    {"Title", "dc", "title", 0x401840, 0x2},
    {"Title", "pdf", "Title", 0x400008, 0x2},
    {"Title", "xmp", "Title", 0x401840, 0x2},
    {"Title", "xap", "Title", 0x401840, 0x1},
    {"Author", "dc", "creator", 0x401010, 0x2},
    {"Author", "xmp", "Authors", 0x401010, 0x2},
    {"Author", "xap", "Authors", 0x401010, 0x1},
    {"Author", "pdf", "Author", 0x400008, 0x2},
    {"Subject", "dc", "description", 0x401840, 0x2},
    {"Subject", "pdf", "Subject", 0x400008, 0x2},
    {"Subject", "xmp", "Description", 0x401840, 0x2},
    {"Subject", "xap", "Description", 0x401840, 0x1},
    {"Keywords", "pdf", "Keywords", 0x400008, 0x2},
    {"Keywords", "dc", "subject", 0x401020, 0x2},
    {"Keywords", "xmp", "Keywords", 0x401020, 0x2},
    {"Keywords", "xap", "Keywords", 0x401020, 0x1},
    {"Creator", "xmp", "CreatorTool", 0x400008, 0x2},
    {"Creator", "xap", "CreatorTool", 0x400008, 0x1},
    {"Creator", "pdf", "Creator", 0x400008, 0x2},
    {"Producer", "pdf", "Producer", 0x200008, 0x2},
    {"CreationDate", "xmp", "CreateDate", 0x200100, 0x2},
    {"CreationDate", "xap", "CreateDate", 0x200100, 0x1},
    {"CreationDate", "pdf", "CreationDate", 0x200100, 0x2},
    {"ModDate", "xmp", "ModifyDate", 0x200100, 0x2},
    {"ModDate", "xap", "ModifyDate", 0x200100, 0x1},
    {"ModDate", "pdf", "ModDate", 0x200100, 0x2},
    {"Trapped", "pdf", "Trapped", 0x400008, 0x102},
    {"GTS_PDFXVersion", "pdfxid", "GTS_PDFXVersion", 0x400008, 0x302},
    {"GTS_PDFXConformance", "pdfx", "GTS_PDFXConformance", 0x400008, 0x300},
    {"part", "pdfaid", "part", 0x400008, 0x42},
    {"conformance", "pdfaid", "conformance", 0x400008, 0x42},
    {"MetadataDate", "xmp", "MetadataDate", 0x200100, 0x2},
    {"MetadataDate", "xap", "MetadataDate", 0x200100, 0x1},
    {"DocumentID", "xmpMM", "DocumentID", 0x100200, 0x2},
    {"DocumentID", "xapMM", "DocumentID", 0x100200, 0x1},
    {"InstanceID", "xmpMM", "InstanceID", 0x200200, 0x2},
    {"InstanceID", "xapMM", "InstanceID", 0x200200, 0x1},
    {"", "", "", 0x1, 0x1},
};

// Counts 37 property rows and the closing one, so adding or dropping a row means changing this
// number as well.
static_assert(sizeof docinfo_properties / sizeof docinfo_properties[0] == 38);

// ---- small helpers ------------------------------------------------------------------------

namespace
{

// A raise returns only while another error is unwinding; keep unwinding then.
void *xmp_malloc(pdc_core *core, size_t size, const char *tag)
{
    // The allocator takes a signed long, so a larger size has to be caught before the cast below
    // could turn it negative.
    if (size > static_cast<size_t>(LONG_MAX))
        kiv_pdc_error(core, 1000, tag, nullptr, nullptr, nullptr);
    void *mem = kiv_pdc_malloc(core, static_cast<long>(size), tag);
    // Turning a null result into an exception lets the callers use the memory without a check of
    // their own.
    if (mem == nullptr)
        throw pdc_exception{};
    return mem;
}

char *xmp_strndup(pdc_core *core, const char *s, size_t n, const char *tag)
{
    // One extra byte holds the terminator, as the source need not be terminated at n. The copy
    // does not stop at a zero byte, so all n bytes of s must be readable.
    char *d = static_cast<char *>(xmp_malloc(core, n + 1, tag));
    memcpy(d, s, n);
    d[n] = 0;
    return d;
}

char *xmp_strdup(pdc_core *core, const char *s, const char *tag)
{
    // Null stays null, so a node or pair keeps the difference between a missing string and an
    // empty one.
    return s ? xmp_strndup(core, s, strlen(s), tag) : nullptr;
}

// Makes room for one more item (first room: initial items, then doubling).
template <class T>
void list_reserve(pdc_core *core, pdc_xmp_list<T> &list, int initial, const char *tag)
{
    if (list.count < list.cap)
        return;
    // Bounds the byte size after doubling, not just the count: with 16-byte items the capacity may
    // be at most 67108863 here, and twice that times 16 still fits an int.
    if (list.cap > INT_MAX / 2 / static_cast<int>(sizeof(T)))
        kiv_pdc_error(core, 1000, tag, nullptr, nullptr, nullptr);
    // With an initial size of 8 the capacity runs 8, 16, 32 and so on. The array may move when it
    // grows, so pointers and references to items taken before this call must not be used
    // afterwards; positions and the strings the items point to are not affected.
    int cap = list.cap ? 2 * list.cap : initial;
    void *mem = kiv_pdc_realloc(core, list.items, static_cast<long>(cap) * sizeof(T), tag);
    if (mem == nullptr)
        throw pdc_exception{};
    // The list is changed only after the allocation worked, so a throw above leaves its old fields
    // as they were.
    list.items = static_cast<T *>(mem);
    list.cap = cap;
}

// Appends copies of name and value; either may be null and is then stored as null. The count goes
// up last, so a failure in between leaves no half-filled pair for pairs_free to see.
void pair_push(pdc_core *core, pdc_xmp_list<pdc_xmp_pair> &list, const char *name,
               const char *value, const char *tag)
{
    list_reserve(core, list, 8, tag);
    pdc_xmp_pair &p = list.items[list.count];
    p.name = xmp_strdup(core, name, tag);
    try {
        p.value = xmp_strdup(core, value, tag);
    } catch (...) {
        // The entry is not counted yet, so nobody else would free this name.
        kiv_pdc_free(core, p.name);
        throw;
    }
    ++list.count;
}

void pairs_free(pdc_core *core, pdc_xmp_list<pdc_xmp_pair> &list)
{
    for (int i = 0; i < list.count; ++i) {
        kiv_pdc_free(core, list.items[i].name);
        kiv_pdc_free(core, list.items[i].value);
    }
    kiv_pdc_free(core, list.items);
    // Clears pointer, count and capacity together, so that a later push starts again with a fresh
    // array instead of writing to the freed one.
    list = {};
}

// A decimal number of exactly n characters, optionally signed.
bool parse_decimal(pdc_core *core, const char *s, size_t n, int *out)
{
    // The parser takes at most n bytes and would accept a shorter number. The length test rejects
    // text that ends early, so asking for 3 characters of "+1" fails instead of giving 1.
    return strnlen(s, n) == n &&
           kiv_pdc_str2integer_ext(core, s, static_cast<int>(n), 0, PDC_INT_NOPREFIX, out);
}

// Every code in this list is below 64, which xmp_entity relies on when it skips the search for
// larger bytes. An entity for a higher code would need that limit raised too.
const pdc_keylist pdc_escentities_keylist[] = {{"&amp;", 38}, {"&apos;", 39}, {"&gt;", 62},
                                               {"&lt;", 60},  {"&quot;", 34}, {nullptr, 0}};

// The walk's callback answers with one of these: go on into the node's children, pass over its
// whole subtree but continue with its siblings, or stop and return this node.
enum class visit { descend, skip, found };

// Depth-first walk over the nodes below top, children in order, on an explicit stack.
template <class F> pdc_xmp_node *walk(pdc_xmp_node *top, F &&f)
{
    // Each stack entry pairs a node with the position of its next child, so deeply nested
    // documents use heap memory rather than call depth. The callback sees the nodes in document
    // order but not top itself; a caller that cares about top has to test it first.
    if (top == nullptr)
        return nullptr;
    std::vector<std::pair<pdc_xmp_node *, int>> stack;
    stack.emplace_back(top, 0);
    while (!stack.empty()) {
        pdc_xmp_node *n = stack.back().first;
        // Node and position are copied and the position is advanced before anything is pushed,
        // because emplace_back may move the stack's entries.
        int i = stack.back().second++;
        if (i >= n->children.count) {
            stack.pop_back();
            continue;
        }
        pdc_xmp_node *c = n->children.items[i];
        if (c == nullptr)
            continue;
        switch (f(c)) {
        case visit::found:
            return c;
        case visit::descend:
            stack.emplace_back(c, 0);
            break;
        case visit::skip:
            break;
        }
    }
    return nullptr;
}

} // namespace

// ---- comparison -----------------------------------------------------------------------------

int pdc_xmp_compare_semantic(const char *a, const char *b, int case_sensitive)
{
    // Gives 1 for equal and 0 for different, the reverse of strcmp. Control characters, spaces and
    // bytes from 0x80 up are passed over on both sides, so "Crea tor" equals "Creator". Null
    // equals nothing, not even null.
    if (a == nullptr || b == nullptr)
        return 0;
    auto sep = [](unsigned char c) { return c <= 0x20 || c >= 0x80; };
    bool any = false;
    for (;;) {
        while (*a && sep(static_cast<unsigned char>(*a)))
            ++a;
        while (*b && sep(static_cast<unsigned char>(*b)))
            ++b;
        // When one string runs out the other must have run out too, and at least one character
        // must have been compared. Two strings that are empty or hold only skipped bytes therefore
        // count as different.
        if (*a == 0 || *b == 0)
            return *a == 0 && *b == 0 && any;
        int ca = static_cast<unsigned char>(*a++), cb = static_cast<unsigned char>(*b++);
        if (!case_sensitive) {
            if (ca >= 'A' && ca <= 'Z')
                ca += 32;
            if (cb >= 'A' && cb <= 'Z')
                cb += 32;
        }
        if (ca != cb)
            return 0;
        any = true;
    }
}

// ---- prefixes and namespaces -----------------------------------------------------------------

// A prefix as pdc_xmp_compare_semantic sees it (case kept): its characters without separators.
static std::string semantic_key(const char *s)
{
    // Two prefixes compare equal with case kept exactly when their keys are the same and not
    // empty, which allows a hash lookup in place of a comparison with each registered prefix. For
    // example "my ns" and "myns" both give "myns".
    std::string k;
    for (; *s; ++s) {
        auto c = static_cast<unsigned char>(*s);
        if (c > 0x20 && c < 0x80)
            k += static_cast<char>(c);
    }
    return k;
}

// Looks through the catalogue rows first, including aliases and prefixes that documents have bound
// to them, then through the prefixes registered for this packet. A catalogue row therefore wins
// over a registration. The result belongs to the catalogue or the packet and must not be freed by
// the caller.
const char *pdc_xmp_find_schema(pdc_xmp_packet *packet, const char *prefix)
{
    if (prefix == nullptr)
        return nullptr;
    for (auto &rec : packet->schemas)
        if (strstr(kiv_pdc_bs_get_cptr(rec.prefixes), prefix))
            return rec.row->uri;
    std::string key = semantic_key(prefix);
    // kiv_pdc_xmp_add_schema does not index an empty key, so there is nothing to find for one.
    if (key.empty() || packet->index == nullptr)
        return nullptr;
    // The index holds positions in the registered list, not pointers to its entries, because the
    // array moves when it grows.
    auto it = packet->index->registered.find(key);
    return it == packet->index->registered.end() ? nullptr
                                                 : packet->registered.items[it->second].value;
}

const char *pdc_xmp_fix_pdfa_schema_name(pdc_xmp_packet *packet, const char *prefix)
{
    // Translates an alias to the catalogue's own prefix: "xap" is found in the list "xmp xap" and
    // gives "xmp", "xapMM" gives "xmpMM". A prefix that already equals the row's, or that no row
    // knows, comes back as the caller's own pointer. The result is thus borrowed from either the
    // argument or the catalogue, and the argument has to outlive it.
    if (prefix == nullptr)
        return nullptr;
    for (auto &rec : packet->schemas) {
        if (pdc_xmp_compare_semantic(rec.row->prefix, prefix, 1))
            return prefix;
        if (strstr(kiv_pdc_bs_get_cptr(rec.prefixes), prefix))
            return rec.row->prefix;
    }
    return prefix;
}

// A document binds its own prefix to a catalogue URI: the row accepts it from now on.
static const char *custom_prefix(pdc_xmp_packet *packet, const char *prefix, const char *uri)
{
    for (auto &rec : packet->schemas) {
        if (pdc_xmp_compare_semantic(rec.row->uri, uri, 1)) {
            // The space keeps the names in the list apart, so a search cannot match across the end
            // of one and the start of the next. Binding "meta" to the URI of dc turns "dc" into
            // "dc meta", and pdc_xmp_find_schema then finds that URI for "meta".
            kiv_pdc_bs_putc(rec.prefixes, ' ');
            kiv_pdc_bs_puts(rec.prefixes, prefix);
            kiv_pdc_logg_cond(packet->core, 2, trc_xmp,
                              "\tcustom prefix \"%s\" for schema \"%s\"\n", prefix,
                              rec.row->prefix);
            return rec.row->prefix;
        }
    }
    return nullptr;
}

// Registers a prefix for a URI outside the catalogue. A prefix that is already known keeps its
// first URI: that one is returned and the new one is ignored. The returned string is the packet's
// copy, which stays in place when the list grows and lives until the packet is deleted.
const char *kiv_pdc_xmp_add_schema(pdc_xmp_packet *packet, const char *prefix, const char *uri)
{
    if (const char *known = pdc_xmp_find_schema(packet, prefix))
        return known;
    // The pair goes into the list before the index learns of it. If the index cannot grow, the
    // strings already have an owner and are freed with the packet.
    pair_push(packet->core, packet->registered, prefix, uri, "pdc_xmp_add_schema");
    int at = packet->registered.count - 1;
    std::string key = semantic_key(prefix != nullptr ? prefix : "");
    try {
        if (!key.empty())
            packet->index->registered.emplace(std::move(key), at);
    } catch (const std::bad_alloc &) {
        kiv_pdc_error(packet->core, 1000, "pdc_xmp_add_schema", nullptr, nullptr, nullptr);
        throw pdc_exception{};
    }
    return packet->registered.items[at].value;
}

void pdc_xmp_analyze_schema(pdc_xmp_packet *packet, const char *name, const char *value,
                            const char **prefix, const char **uri, pdc_xmp_types *types)
{
    // Takes apart a declaration such as "xmlns:dc" with its URI. All three results are reset
    // first, so a name without a colon leaves cleared types and null pointers, which tells the
    // caller that it declares no schema. The prefix and URI returned can point into name and value
    // and are then valid only as long as those are.
    pdc_xmp_clear_types(types);
    *prefix = nullptr;
    *uri = nullptr;
    const char *colon = name ? strchr(name, ':') : nullptr;
    if (colon == nullptr)
        return;
    // Aliases are resolved before the search, so a declaration of "xap" is reported as "xmp" with
    // the catalogue's URI rather than with the value in the document.
    const char *fixed = pdc_xmp_fix_pdfa_schema_name(packet, colon + 1);
    types->kind = XMP_SCHEMA;
    const char *found = pdc_xmp_find_schema(packet, fixed);
    if (found == nullptr) {
        // An unknown prefix may still name a known schema. If the URI is in the catalogue, the
        // document's prefix is added to that row and the row's own prefix is reported; "meta"
        // bound to the URI of dc comes out as "dc". Only when the URI is unknown too is the pair
        // registered as a new schema.
        if (const char *row_prefix = custom_prefix(packet, fixed, value ? value : "")) {
            fixed = row_prefix;
            found = value;
        } else {
            found = kiv_pdc_xmp_add_schema(packet, fixed, value ? value : "");
        }
    }
    *prefix = fixed;
    *uri = found;
}

// ---- types from the tables -------------------------------------------------------------------

bool pdc_xmp_key_has_aliases(const char *key)
{
    // True when a key can be stored under at least two properties, with the xap spellings left
    // out. Title has rows for dc, pdf and xmp and counts 3; DocumentID has xmpMM and xapMM and
    // counts only 1. pdc_xmp_create_tree_node uses this to decide which nodes enter the index by
    // key.
    int rows = 0;
    for (const pdc_xmp_docinfo *row = docinfo_properties; row->key[0]; ++row)
        if (strncmp(row->prefix, "xap", 3) != 0 && pdc_xmp_eq(row->key, key))
            ++rows;
    return rows >= 2;
}

const pdc_xmp_docinfo *pdc_xmp_find_property_by_key(const char *key, const char *prefix)
{
    // A null prefix takes the first row of the key, which is the preferred one. With a prefix the
    // match is exact: "ModDate" with "xmp" gives the row of ModifyDate, while an unknown pair
    // gives null.
    for (const pdc_xmp_docinfo *row = docinfo_properties; row->key[0]; ++row)
        if (pdc_xmp_eq(row->key, key) && (prefix == nullptr || strcmp(row->prefix, prefix) == 0))
            return row;
    return nullptr;
}

const pdc_xmp_docinfo *pdc_xmp_find_property_by_entry(pdc_xmp_packet *, const char *name,
                                                      const char *text)
{
    // Text may be a bare prefix or a whole "prefix:name"; only the part before the colon counts,
    // and a row matches when its prefix starts with that part. Null text accepts the first row
    // with the name, whatever its schema.
    size_t plen = 0;
    if (text) {
        const char *colon = strchr(text, ':');
        plen = colon ? static_cast<size_t>(colon - text) : strlen(text);
    }
    for (const pdc_xmp_docinfo *row = docinfo_properties; row->key[0]; ++row)
        if (pdc_xmp_compare_semantic(row->name, name, 1) &&
            (text == nullptr || strncmp(row->prefix, text, plen) == 0))
            return row;
    return nullptr;
}

void pdc_xmp_find_standard_property(pdc_xmp_packet *packet, const char *name, const char *qname,
                                    pdc_xmp_types *types)
{
    if (name == nullptr || qname == nullptr)
        return;
    // A qualified name without a colon is taken as a prefix as a whole. When schema, table or
    // property is not found, types is left as the caller set it, so defaults can be put there
    // before the call.
    const char *colon = strchr(qname, ':');
    std::string p = colon ? std::string(qname, colon) : std::string(qname);
    const pdc_xmp_schema_rec *rec = nullptr;
    for (auto &r : packet->schemas)
        if (strstr(kiv_pdc_bs_get_cptr(r.prefixes), p.c_str())) {
            rec = &r;
            break;
        }
    if (rec == nullptr || rec->row->props == nullptr)
        return;
    // The loop runs on after a match, because a property may have several rows and their kinds and
    // usages are to be combined. They are gathered in a local value that starts with no kind and
    // usage 1, and handed over only if some row matched.
    pdc_xmp_types res = {0, 1};
    bool matched = false;
    for (const pdc_xmp_property *e = rec->row->props; e->name[0]; ++e) {
        const char *ec = strchr(e->name, ':');
        const char *local = ec ? ec + 1 : e->name;
        if (strcmp(local, name) == 0 && static_cast<int>(e->mode) >= packet->mode) {
            pdc_xmp_add_types(&res, e->kind, e->usage | 0x10);
            matched = true;
        }
    }
    if (matched)
        *types = res;
}

// ---- nodes ----------------------------------------------------------------------------------

static void free_node_contents(pdc_xmp_packet *packet, pdc_xmp_node *node)
{
    pdc_core *core = packet->core;
    // Frees one node and its own lists, but not the nodes its children list points to and not its
    // entry in the parent. The index entry has to go first: it is found through the key, which is
    // freed right below, and leaving it would keep a pointer to freed memory.
    if (node->in_tree && node->key != nullptr && packet->index != nullptr) {
        auto it = packet->index->keyed.find(node->key);
        if (it != packet->index->keyed.end())
            it->second.erase(node->serial);
    }
    kiv_pdc_free(core, node->qname);
    kiv_pdc_free(core, node->name);
    kiv_pdc_free(core, node->key);
    kiv_pdc_bs_delete(node->value);
    pairs_free(core, node->namespaces);
    pairs_free(core, node->attributes);
    kiv_pdc_free(core, node->children.items);
    kiv_pdc_free(core, node->aliases.items);
    kiv_pdc_free(core, node);
    // Gives the place back to the count that pdc_xmp_create_tree_node checks against
    // PDC_XMP_MAX_NODES.
    --packet->nnodes;
}

// Frees node and its subtree without recursion: children are detached from the end of each
// list and freed on the way back up through the parent links. Allocates nothing.
void pdc_xmp_release_tree_node(pdc_xmp_packet *packet, pdc_xmp_node *node)
{
    if (node == nullptr)
        return;
    pdc_xmp_node *top = node;
    pdc_xmp_node *n = top;
    for (;;) {
        // Taking a child off the count before going down means that it is not visited again on the
        // way back. For a top with children A and B the order of freeing is B, A, top. Empty slots
        // are just counted off.
        if (n->children.count > 0) {
            pdc_xmp_node *c = n->children.items[--n->children.count];
            if (c)
                n = c;
            continue;
        }
        // Parent and the end test are read before n is freed. The loop stops at top without
        // touching its parent, so a caller that removes a subtree from a living tree must take it
        // out of the parent's children list itself.
        pdc_xmp_node *parent = n->parent;
        bool last = n == top;
        free_node_contents(packet, n);
        if (last)
            break;
        n = parent;
    }
}

// Creates a node, links it to its parent at once and then fills it. The given kind and usage are a
// start: when the qualified name uses another prefix than the schema, the bits of the matching
// info row are added. With a parent the node belongs to the tree; without one the caller owns it.
pdc_xmp_node *pdc_xmp_create_tree_node(pdc_xmp_packet *packet, pdc_xmp_node *parent,
                                       pdc_xmp_node *schema, const char *qname, const char *key,
                                       const char *name, const char *value, uint32_t kind,
                                       uint32_t usage)
{
    pdc_core *core = packet->core;
    static const char tag[] = "pdc_xmp_create_tree_node";
    if (packet->nnodes >= PDC_XMP_MAX_NODES) {
        kiv_pdc_logg_cond(core, 1, trc_xmp, "\tlimit PDC_XMP_MAX_NODES (%d) reached\n",
                          PDC_XMP_MAX_NODES);
        pdc_xmp_raise_parse_error(packet, "too many XMP nodes");
        throw pdc_exception{};
    }
    // Room in the parent is made before the node is allocated, so linking it below cannot fail and
    // the new node cannot be left without an owner.
    if (parent)
        list_reserve(core, parent->children, 64, "pdc_xmp_collect_node");
    auto *node = static_cast<pdc_xmp_node *>(kiv_pdc_calloc(core, sizeof(pdc_xmp_node), tag));
    if (node == nullptr)
        throw pdc_exception{};
    ++packet->nnodes;
    // The serial identifies the node in the index by key and is what free_node_contents uses to
    // take it out again.
    node->serial = packet->index ? packet->index->next_serial++ : 0;
    // Only nodes below the packet's real root are indexed. The mark is inherited from the parent,
    // so nodes of a separate tree stay out of the index.
    node->in_tree = parent != nullptr && parent->in_tree;
    node->origin = packet->origin;
    node->kind = kind;
    node->usage = usage;
    node->parent = parent;
    // A schema node is its own schema, so lookups can read the schema's name and namespaces the
    // same way for the schema and its properties.
    node->schema = (kind & XMP_SCHEMA) ? node : schema;
    if (parent)
        parent->children.items[parent->children.count++] = node;

    try {
        // An RDF node directly below the root gets level 3, the same as one inside xmpmeta: there
        // the wrapper is at 2 and RDF one deeper. Schemas below RDF thus sit at level 4 whether
        // the wrapper is there or not. Instructions do not add a level.
        if (parent == nullptr)
            node->level = 0;
        else if (pdc_xmp_ieq(key, "xmpmeta") && pdc_xmp_ieq(parent->key, "root"))
            node->level = 2;
        else if (pdc_xmp_ieq(key, "RDF") && pdc_xmp_ieq(parent->key, "root"))
            node->level = 3;
        else
            node->level = parent->level + ((kind & XMP_INSTRUCTION) ? 0 : 1);

        node->key = xmp_strdup(core, key, tag);
        node->name = xmp_strdup(core, name, tag);
        // Only keys with several possible properties are indexed; for the others the lookup by key
        // stays empty.
        if (node->in_tree && pdc_xmp_key_has_aliases(node->key)) {
            try {
                packet->index->keyed[node->key].emplace(node->serial, node);
            } catch (const std::bad_alloc &) {
                kiv_pdc_error(core, 1000, tag, nullptr, nullptr, nullptr);
                throw pdc_exception{};
            }
        }

        pdc_xmp_node *sn = node->schema;
        // Without a qualified name one is made from the schema and the local name, such as
        // "xmpMM:InstanceID". If either is missing the node has no qualified name, and
        // find_node_by_entry then compares only the local name.
        if (qname == nullptr) {
            if (sn && sn->name && name) {
                std::string q = std::string(sn->name) + ":" + name;
                node->qname = xmp_strdup(core, q.c_str(), tag);
            }
        } else if (!(kind & (XMP_INSTRUCTION | XMP_SCHEMA)) &&
                   ((!pdc_xmp_is_list_mode(kind) && !(kind & XMP_LISTITEM)) ||
                    (kind & XMP_ARRAY)) &&
                   sn && sn->name && strncmp(qname, sn->name, strlen(sn->name)) != 0) {
            // Reached when the qualified name does not begin with the schema's name, for instance
            // "xap:CreateDate" below xmp. The prefix is translated, giving "xmp:CreateDate", and
            // the info row of that property adds its kind and usage. This has to come before the
            // value is stored, since the date test below reads the completed kind.
            const char *colon = strchr(qname, ':');
            const pdc_xmp_docinfo *row;
            std::string q;
            if (colon) {
                std::string p(qname, colon);
                const char *fixed = pdc_xmp_fix_pdfa_schema_name(packet, p.c_str());
                row = pdc_xmp_find_property_by_entry(packet, name, fixed);
                q = std::string(fixed) + ":" + (colon + 1);
            } else {
                row = pdc_xmp_find_property_by_entry(packet, name, nullptr);
                q = qname;
            }
            if (row && row->name[0]) {
                node->kind |= row->kind;
                node->usage |= row->usage;
            }
            node->qname = xmp_strdup(core, q.c_str(), tag);
        } else {
            node->qname = xmp_strdup(core, qname, tag);
        }

        // Every finished node has a value stream, even without text, so later code can append to
        // it or replace it without creating one.
        node->value = kiv_pdc_bs_new(core);
        if (value && *value) {
            // Single dates are brought into XMP form here; containers keep their text, as their
            // members are nodes of their own.
            if ((node->kind & XMP_DATE) &&
                !(node->kind & (XMP_ARRAY | XMP_SEQ | XMP_BAG | XMP_ALT))) {
                // Holds the converted date so that it is freed also when writing it to the stream
                // throws.
                struct owned {
                    pdc_core *core;
                    char *text = nullptr;
                    ~owned() { kiv_pdc_free(core, text); }
                } date{core};
                kiv_pdc_xmp_convert_date(core, &date.text, value, 0);
                kiv_pdc_bs_puts(node->value, date.text);
            } else {
                kiv_pdc_bs_puts(node->value, value);
            }
        }
    } catch (...) {
        // A node with a parent is already in the children list and is freed with that tree. One
        // without a parent is known to nobody else and must go here. The zeroed allocation makes
        // the fields not yet reached null.
        if (parent == nullptr)
            pdc_xmp_release_tree_node(packet, node);
        throw;
    }
    return node;
}

void pdc_xmp_tree_node_add_attribute(pdc_xmp_packet *packet, pdc_xmp_node *node, const char *name,
                                     const char *value)
{
    if (node == nullptr || name == nullptr)
        return;
    // Copies are appended without a search for an earlier attribute of the same name, so adding a
    // name twice stores it twice.
    pair_push(packet->core, node->attributes, name, value, "pdc_xmp_tree_node_add_attribute");
    // The merge index is told after the attribute is in place, so that it sees the node in its new
    // state.
    pdc_xmp_merge_index_changed(packet, node);
    if (strcmp(name, "rdf:parseType") == 0 && pdc_xmp_eq(value, "Resource"))
        node->kind |= XMP_RESOURCE;
}

void pdc_xmp_add_multichema_name(pdc_xmp_packet *packet, pdc_xmp_node *node, const char *prefix,
                                 const char *uri)
{
    if (node == nullptr)
        return;
    // These extra prefix and URI pairs let one schema node answer for several namespaces;
    // kiv_pdc_xmp_get_uniq_node searches them by URI and find_node_by_entry by prefix.
    pair_push(packet->core, node->namespaces, prefix, uri, "pdc_xmp_add_multichema_name");
}

void pdc_xmp_append_string(pdc_xmp_packet *packet, pdc_xmp_node *node, const char *text, size_t len)
{
    // The limit adds the stored length and the incoming bytes before they are escaped, so it is
    // checked ahead of any change to the value.
    if (kiv_pdc_bs_length(node->value) + len > PDC_XMP_TEXT_MAX)
        pdc_xmp_limit_hit(packet, "PDC_XMP_TEXT_MAX", static_cast<long long>(PDC_XMP_TEXT_MAX));
    // With escaping on, the text must be raw: an ampersand that already starts an entity would be
    // escaped a second time.
    if (packet->escape)
        kiv_pdc_xmp_validate_text(node->value, text, static_cast<long>(len), 0);
    else
        kiv_pdc_bs_write(node->value, text, len);
}

void pdc_xmp_set_uuid(pdc_xmp_packet *packet, pdc_xmp_node *node)
{
    char date[PDC_PDF_DATE_SIZE];
    // The id is a digest of the node's name and the current time. The name makes InstanceID and
    // DocumentID differ although both are made at nearly the same moment; two calls for the same
    // name with the same time string give the same id.
    kiv_pdc_get_timestr(date, sizeof date, 0);
    pdc_MD5_CTX ctx;
    kiv_pdc_MD5_Init(&ctx);
    if (node->name)
        kiv_pdc_MD5_Update(&ctx, reinterpret_cast<const unsigned char *>(node->name),
                           strlen(node->name));
    kiv_pdc_MD5_Update(&ctx, reinterpret_cast<const unsigned char *>(date), strlen(date));
    unsigned char digest[PDC_MD5_DIGEST_LENGTH];
    kiv_pdc_MD5_Final(digest, &ctx);

    // Five characters of "uuid:", 32 hex digits and 4 hyphens make 41, so 48 bytes leave room for
    // the terminator.
    char uuid[48] = "uuid:";
    size_t n = 5;
    for (int i = 0; i < PDC_MD5_DIGEST_LENGTH; ++i) {
        kiv_pdc_snprintf(packet->core, uuid + n, sizeof uuid - n, "%02X", digest[i]);
        n += 2;
        // Hyphens after the 4th, 6th, 8th and 10th byte give groups of 8, 4, 4, 4 and 12 digits.
        if (i == 3 || i == 5 || i == 7 || i == 9)
            uuid[n++] = '-';
    }
    uuid[n] = 0;
    kiv_pdc_bs_rewrite(node->value);
    kiv_pdc_bs_puts(node->value, uuid);
}

// ---- packets --------------------------------------------------------------------------------

static pdc_xmp_node *docinfo_node(pdc_xmp_packet *packet, pdc_xmp_node *schema, const char *key,
                                  const char *prefix, const char *value)
{
    // Key and prefix must be a pair from docinfo_properties, since the row is used without a
    // check. The qualified name is left null so that the node gets it from the schema and the
    // row's name.
    const pdc_xmp_docinfo *row = pdc_xmp_find_property_by_key(key, prefix);
    return pdc_xmp_create_tree_node(packet, schema, schema, nullptr, row->key, row->name, value,
                                    row->kind, row->usage);
}

static pdc_xmp_node *schema_node(pdc_xmp_packet *packet, const char *prefix)
{
    // Adds a schema below packet->current, which must be set by then. The prefix has to be known,
    // because the URI becomes both the node's value, by which kiv_pdc_xmp_get_uniq_node recognises
    // the schema, and the value of its xmlns attribute.
    const char *uri = pdc_xmp_find_schema(packet, prefix);
    pdc_xmp_node *sn = pdc_xmp_create_tree_node(packet, packet->current, nullptr, "rdf:Description",
                                                prefix, prefix, uri, XMP_SCHEMA, 1);
    pdc_xmp_tree_node_add_attribute(packet, sn, "about", "");
    std::string decl = std::string("xmlns:") + prefix;
    pdc_xmp_tree_node_add_attribute(packet, sn, decl.c_str(), uri);
    return sn;
}

pdc_xmp_packet *pdc__xmp_create_packet(pdc_core *core, int purpose, int mode, int check,
                                       int extension, int defaults, int escape)
{
    static const char tag[] = "pdc_xmp_create_packet";
    auto *packet = static_cast<pdc_xmp_packet *>(kiv_pdc_calloc(core, sizeof(pdc_xmp_packet), tag));
    if (packet == nullptr)
        throw pdc_exception{};
    // The core is set before anything can fail, since kiv_pdc_xmp_delete_packet in the handler
    // below needs it to free a half-built packet.
    packet->core = core;
    packet->purpose = purpose;
    packet->mode = mode;
    packet->check = check;
    packet->extension = extension;
    packet->escape = escape;
    packet->origin = 1;
    packet->merge_state = 0;
    try {
        try {
            // The index must exist before the first node, which takes its serial number from it.
            packet->index = new pdc_xmp_index;
        } catch (const std::bad_alloc &) {
            kiv_pdc_error(core, 1000, tag, nullptr, nullptr, nullptr);
            throw pdc_exception{};
        }
        packet->root = pdc_xmp_create_tree_node(packet, nullptr, nullptr, "root", "root", "root",
                                                "root", XMP_ROOT, 1);
        // The root is created without a parent and so starts outside the tree. The mark must be
        // set before its first child is made, because children copy it when they are created.
        packet->root->in_tree = true;
        pdc_xmp_node *meta =
            pdc_xmp_create_tree_node(packet, packet->root, nullptr, "x:xmpmeta", "xmpmeta",
                                     "xmpmeta", nullptr, XMP_STRUCTURE, 1);
        pdc_xmp_tree_node_add_attribute(packet, meta, "xmlns:x", pdc_xmp_ns_x);
        pdc_xmp_node *rdf = pdc_xmp_create_tree_node(packet, meta, nullptr, "rdf:RDF", "RDF", "RDF",
                                                     nullptr, XMP_STRUCTURE, 1);
        pdc_xmp_tree_node_add_attribute(packet, rdf, "xmlns:rdf", pdc_xmp_ns_rdf);
        // From here on schema_node puts its schemas directly below RDF.
        packet->current = rdf;

        for (int i = 0; i < PDC_XMP_NSCHEMAS; ++i) {
            pdc_xmp_schema_rec &rec = packet->schemas[i];
            rec.row = &standard_schema[i];
            rec.prefixes = kiv_pdc_bs_new(core);
            kiv_pdc_bs_puts(rec.prefixes, rec.row->prefix);
            // Three rows start with a second name, so documents with the xap prefixes are treated
            // as xmp, xmpMM and xmpRights. The tests use the row's position in standard_schema.
            // All this must be done before the first schema node, which looks up its URI through
            // these lists.
            if (i == 2)
                kiv_pdc_bs_puts(rec.prefixes, " xap");
            else if (i == 3)
                kiv_pdc_bs_puts(rec.prefixes, " xapMM");
            else if (i == 6)
                kiv_pdc_bs_puts(rec.prefixes, " xapRights");
        }

        if (purpose == 1 && defaults) {
            pdc_xmp_node *mm = schema_node(packet, "xmpMM");
            // The id nodes are created empty and filled afterwards, because the digest needs the
            // name stored in the node.
            pdc_xmp_set_uuid(packet, docinfo_node(packet, mm, "InstanceID", "xmpMM", nullptr));
            pdc_xmp_set_uuid(packet, docinfo_node(packet, mm, "DocumentID", "xmpMM", nullptr));
            char date[PDC_PDF_DATE_SIZE];
            // The time is read once for both properties, so that they cannot differ by a second.
            kiv_pdc_get_timestr(date, sizeof date, 0);
            pdc_xmp_node *xmp = schema_node(packet, "xmp");
            docinfo_node(packet, xmp, "ModDate", "xmp", date);
            docinfo_node(packet, xmp, "MetadataDate", "xmp", date);
        }
    } catch (...) {
        kiv_pdc_xmp_delete_packet(packet);
        throw;
    }
    return packet;
}

pdc_xmp_packet *kiv_pdc_xmp_create_packet(pdc_core *core, int purpose, int mode, int check,
                                          int extension, int escape)
{
    // Asks for the default properties, which the packet gets only when purpose is 1: two ids and
    // two dates.
    return pdc__xmp_create_packet(core, purpose, mode, check, extension, 1, escape);
}

void kiv_pdc_xmp_delete_packet(pdc_xmp_packet *packet)
{
    if (packet == nullptr)
        return;
    // Kept in a local because the packet itself is freed last and its core is still needed for
    // that.
    pdc_core *core = packet->core;
    for (auto &rec : packet->schemas)
        kiv_pdc_bs_delete(rec.prefixes);
    pairs_free(core, packet->registered);
    pdc_xmp_release_tree_node(packet, packet->parse_root);
    pdc_xmp_release_tree_node(packet, packet->root);
    // Must follow both trees: freeing an indexed node erases its entry from this index.
    delete packet->index;
    kiv_pdc_free(core, packet);
}

// ---- lookups --------------------------------------------------------------------------------

const char *kiv_pdc_xmp_get_entry_value(pdc_xmp_packet *packet, const char *key, const char *prefix)
{
    // Goes from the info key to its table row and then to the first node, in document order, with
    // the row's key and schema. Without a prefix only the preferred row is tried. Null means an
    // unknown key or no such node; an empty string means that the node exists without text. The
    // result is the node's own buffer and must not be freed.
    const pdc_xmp_docinfo *row = pdc_xmp_find_property_by_key(key, prefix);
    if (row == nullptr || row->name[0] == 0)
        return nullptr;
    // Nodes carry the catalogue's prefix as their schema name, so a row given as "xap" has to be
    // turned into "xmp" before comparing.
    const char *fixed = pdc_xmp_fix_pdfa_schema_name(packet, row->prefix);
    pdc_xmp_node *node = walk(packet->root, [&](pdc_xmp_node *c) {
        if (c->kind & XMP_PLAIN)
            return visit::skip;
        if (c->schema && pdc_xmp_eq(c->schema->name, fixed) && pdc_xmp_eq(c->key, row->key))
            return visit::found;
        return visit::descend;
    });
    return node ? kiv_pdc_bs_get_cptr(node->value) : nullptr;
}

// Search by name below top; prefix p selects the schema by its name or an extra namespace.
static pdc_xmp_node *find_node_by_entry(pdc_xmp_node *top, const char *name, const char *p)
{
    return walk(top, [&](pdc_xmp_node *c) {
        if (c->kind & XMP_PLAIN)
            return visit::skip;
        bool m = false;
        if (p && c->schema) {
            m = pdc_xmp_eq(p, c->schema->name);
            for (int i = 0; !m && i < c->schema->namespaces.count; ++i)
                m = pdc_xmp_eq(p, c->schema->namespaces.items[i].name);
        }
        // A node of another schema is passed by, but its children are still searched, because they
        // can belong to the schema wanted.
        if (p && !m)
            return visit::descend;
        // With a qualified name its prefix must be exactly p, not just begin with it, hence the
        // comparison of lengths. A node with the right name but another prefix ends the search in
        // its subtree, while its siblings are still visited.
        if (p && c->qname) {
            if (!pdc_xmp_eq(c->name, name))
                return visit::descend;
            const char *colon = strchr(c->qname, ':');
            size_t plen = colon ? static_cast<size_t>(colon - c->qname) : strlen(c->qname);
            if (strlen(p) == plen && strncmp(c->qname, p, plen) == 0)
                return visit::found;
            return visit::skip;
        }
        return pdc_xmp_eq(c->name, name) ? visit::found : visit::descend;
    });
}

pdc_xmp_node *kiv_pdc_xmp_get_uniq_node(pdc_xmp_packet *packet, pdc_xmp_node *start,
                                        const char *name, const char *uri)
{
    if (start == nullptr)
        start = packet->root;
    if (start == nullptr || name == nullptr || uri == nullptr)
        return nullptr;
    // The walk below does not offer its starting node to the callback, so a start that is itself
    // the schema must be handled here.
    if ((start->kind & XMP_SCHEMA) && pdc_xmp_eq(kiv_pdc_bs_get_cptr(start->value), uri))
        return find_node_by_entry(start, name, start->name);

    // Remembers through which extra namespace the schema was found, or -1 when its own URI
    // matched. The nodes are then searched by the prefix of that namespace, as properties from an
    // extra namespace carry it in their qualified names. If several entries have the URI, the last
    // one is used. Only the first schema node with the URI is searched.
    int nsindex = -1;
    pdc_xmp_node *sn = walk(start, [&](pdc_xmp_node *c) {
        if (c->kind & XMP_SCHEMA) {
            if (pdc_xmp_eq(kiv_pdc_bs_get_cptr(c->value), uri)) {
                nsindex = -1;
                return visit::found;
            }
            for (int i = 0; i < c->namespaces.count; ++i)
                if (pdc_xmp_eq(c->namespaces.items[i].value, uri))
                    nsindex = i;
            if (nsindex >= 0)
                return visit::found;
        }
        return visit::descend;
    });
    if (sn == nullptr)
        return nullptr;
    return find_node_by_entry(sn, name,
                              nsindex >= 0 ? sn->namespaces.items[nsindex].name : sn->name);
}

const char *kiv_pdc_xmp_get_uniq_node_value(pdc_xmp_packet *packet, pdc_xmp_node *start,
                                            const char *name, const char *uri)
{
    // Null when there is no such node, and the node's own text otherwise, which stays owned by the
    // node.
    pdc_xmp_node *node = kiv_pdc_xmp_get_uniq_node(packet, start, name, uri);
    return node && node->value ? kiv_pdc_bs_get_cptr(node->value) : nullptr;
}

// ---- PDF dates to XMP dates ---------------------------------------------------------------------

void kiv_pdc_xmp_convert_date(pdc_core *core, char **result, const char *date, int flags)
{
    *result = nullptr;
    // No date gives a null result without an error. In all other cases the caller owns the text.
    // For example "D:20240131120500+01'00'" becomes "2024-01-31T12:05:00+01:00"; text that cannot
    // be read as a PDF date comes back as an unchanged copy.
    if (date == nullptr || *date == 0)
        return;
    const size_t L = strlen(date);
    const size_t p = (date[0] == 'D' && date[1] == ':') ? 2 : 0;
    auto unchanged = [&] {
        *result = kiv_pdc_strdup_ext(core, date, flags, "kiv_pdc_xmp_convert_date");
        if (*result == nullptr)
            throw pdc_exception{};
    };
    const char *sign = strpbrk(date, "+-");
    // A letter T, white space, a comma or a dot means that the text is not a plain PDF date.
    // Neither is one with a hyphen before the 14 digits are complete, such as "2024-01-31", where
    // the first sign is at 4. A minus right after the seconds is a time zone and is let through.
    if (L < 4 || strpbrk(date, "T\t ,.") ||
        (strchr(date, '-') && static_cast<size_t>(sign - date) < p + 14)) {
        unchanged();
        return;
    }
    kiv_pdc_logg_cond(core, 3, trc_xmp, "\n\tconversion of date \"%a\" required\n", date);

    // Longest form "YYYY-MM-DDThh:mm:ss+hh:mm": 25 characters.
    constexpr size_t XMP_DATE_LEN = 25;
    std::string out;
    // The digits end at the time zone or at the end of the text. With "D:" in front p is 2, so a
    // full date has n = 16 and 14 digits.
    const size_t n = strcspn(date, "+-Zz");
    size_t q;
    const size_t digits = n - p;
    if (digits == 4 || digits == 6 || digits == 8 || digits == 10 || digits == 12 || digits == 14) {
        out.assign(date + p, 4);
        q = p + 4;
    } else {
        int a, b;
        // Other digit counts are read as a year of 2 and 3 digits, the second part added to 100
        // times the first: "19104" gives 100 * 19 + 104 = 2004. The remaining fields then start
        // one place later than after a four-digit year.
        if (L < p + 5 || !parse_decimal(core, date + p, 2, &a) ||
            !parse_decimal(core, date + p + 2, 3, &b)) {
            unchanged();
            return;
        }
        kiv_pdc_logg_cond(core, 3, trc_xmp, "\tyear numbers: 100 * %d + %d\n", a, b);
        int year = 100 * a + b;
        // The parts may carry a sign, and together they can reach 9900 + 999, so the sum has to be
        // checked to stay within four digits.
        if (year < 0 || year > 9999) {
            unchanged();
            return;
        }
        char buf[8];
        kiv_pdc_snprintf(core, buf, sizeof buf, "%4d", year);
        out = buf;
        q = p + 5;
    }
    kiv_pdc_logg_cond(core, 3, trc_xmp, "\tyear string: %a\n", out.c_str());

    // A field is two digits that end before the time zone; the first missing one completes it.
    static const struct {
        char sep;
        const char *rest;
    } fields[] = {{'-', "-01-01T00:00:00+00:00"},
                  {'-', "-01T00:00:00+00:00"},
                  {'T', "T00:00:00+00:00"},
                  {':', ":00:00+00:00"},
                  {':', ":00+00:00"}};
    bool complete = false;
    for (int i = 0; i < 5 && !complete; ++i) {
        // For "D:202403" q is 6 and n is 8. The month at 6 fits, the day at 8 does not, so the
        // second completion is added and the result is "2024-03-01T00:00:00+00:00". A completion
        // ends with a time zone, which is why the zone step below is left out then.
        size_t pos = q + 2 * i;
        if (pos + 2 <= n) {
            out += fields[i].sep;
            out.append(date + pos, 2);
        } else {
            out += fields[i].rest;
            complete = true;
        }
    }
    if (!complete) {
        kiv_pdc_logg_cond(core, 3, trc_xmp, "\tyear+time string: %a\n", out.c_str());
        // Five fields of two digits follow the year, so the zone begins 10 characters after q. A
        // date without a zone, or with Z, is given as UTC.
        size_t z = q + 10;
        if (z >= L) {
            out += "+00:00";
        } else if (date[z] == 'Z' || date[z] == 'z') {
            out += "+00:00";
        } else {
            int h;
            // The zone needs a sign and two digits; anything else, or hours beyond 23, leaves the
            // date as it was.
            if (z + 3 > L || !parse_decimal(core, date + z, 3, &h) || h < -23 || h > 23) {
                unchanged();
                return;
            }
            kiv_pdc_logg_cond(core, 3, trc_xmp, "\tUT hour number: %d\n", h);
            // Offsets beyond 14 hours are moved by a day into the usual range: +23 becomes -1 and
            // is written "-01", -18 becomes +6 and is written "+06". The date itself is not moved.
            if (h > 14 || h < -14) {
                h = h > 14 ? h - 24 : h + 24;
                kiv_pdc_logg_cond(core, 3, trc_xmp, "\tUT hour number normalized: %d\n", h);
                char buf[8];
                kiv_pdc_snprintf(core, buf, sizeof buf, "%s%02d", h >= 0 ? "+" : "-",
                                 h >= 0 ? h : -h);
                out += buf;
            } else {
                out.append(date + z, 3);
            }
            // The minutes stand after the sign, two hour digits and an apostrophe, at q + 14 and q
            // + 15, so the text must have at least q + 16 characters. If it is shorter, or the
            // offset is already at the limit of 14 hours, the minutes are set to 00.
            if (h == 14 || h == -14 || L < q + 16)
                out += ":00";
            else {
                out += ':';
                out.append(date + q + 14, 2);
            }
            kiv_pdc_logg_cond(core, 3, trc_xmp, "\tUT date completed: %a\n", out.c_str());
        }
    }
    // The result goes into a fixed buffer of 25 characters and a terminator, so nothing longer may
    // reach the copy.
    if (out.size() > XMP_DATE_LEN) {
        unchanged();
        return;
    }
    kiv_pdc_logg_cond(core, 3, trc_xmp, "\tconverted date: %a\n", out.c_str());
    char *res = static_cast<char *>(xmp_malloc(core, XMP_DATE_LEN + 1, "kiv_pdc_xmp_convert_date"));
    memcpy(res, out.c_str(), out.size() + 1);
    *result = res;
}

// ---- escaping -------------------------------------------------------------------------------

// The entity of a byte, or null when the byte stands for itself.
static const char *xmp_entity(unsigned char c, char *buf, size_t size, bool escape_linebreaks,
                              bool replace_controls)
{
    // This test comes first because it takes over all control characters except tab, line feed and
    // carriage return, which may stand in XML text. Without replace_controls they fall through to
    // the numeric form at the end.
    if (replace_controls &&
        ((c >= 0x01 && c <= 0x08) || c == 0x0B || c == 0x0C || (c >= 0x0E && c <= 0x1F)))
        return "&#xFFFD;";
    // Quick way out for letters and for all bytes of multi-byte UTF-8 characters, which must be
    // copied unchanged; no entity in the list has a code above 62.
    if (c > 63)
        return nullptr;
    if (const char *entity = kiv_pdc_get_keyword(c, pdc_escentities_keylist))
        return entity;
    if (c >= 32 || c == '\t' || c == '\f' || c == 0)
        return nullptr;
    if (c == '\n' || c == '\r') {
        if (!escape_linebreaks)
            return nullptr;
        return c == '\n' ? "&#x0A;" : "&#x0D;";
    }
    // The form takes 6 characters and a terminator in buf. The result is then valid only until the
    // caller uses the buffer again, unlike the fixed strings returned above.
    snprintf(buf, size, "&#x%02X;", c);
    return buf;
}

int kiv_pdc_xmp_escape_value(pdc_core *core, char **text, int escape_linebreaks, int)
{
    // Escapes a string in place of the old one and returns 1 if it changed. The text must come
    // from the core's allocator, as it is reallocated, and old pointers to it must not be used
    // after a result of 1. Calling it twice escapes the ampersands of the first pass again.
    if (text == nullptr || *text == nullptr || **text == 0)
        return 0;
    std::string out;
    bool changed = false;
    char buf[16];
    for (const char *s = *text; *s; ++s) {
        const char *e = xmp_entity(static_cast<unsigned char>(*s), buf, sizeof buf,
                                   escape_linebreaks != 0, true);
        if (e) {
            out += e;
            changed = true;
        } else {
            out += *s;
        }
    }
    if (!changed)
        return 0;
    // "a<b" needs 7 bytes with the terminator where 4 were enough before, so the block is resized
    // to the new length before the copy.
    void *mem =
        kiv_pdc_realloc(core, *text, static_cast<long>(out.size() + 1), "pdc_xmp_escape_value");
    if (mem == nullptr)
        throw pdc_exception{};
    memcpy(mem, out.c_str(), out.size() + 1);
    *text = static_cast<char *>(mem);
    return 1;
}

void kiv_pdc_xmp_validate_text(pdc_bs *bs, const char *text, long length, int)
{
    // Appends escaped text to the stream. The length decides where it ends, so the text needs no
    // terminator. Line breaks stay as they are, and control characters become numeric references
    // instead of the replacement character that kiv_pdc_xmp_escape_value writes.
    if (text == nullptr || length < 1)
        return;
    char buf[16];
    long run = 0;
    for (long i = 0; i < length; ++i) {
        const char *e =
            xmp_entity(static_cast<unsigned char>(text[i]), buf, sizeof buf, false, false);
        if (e) {
            // Plain stretches are written in one piece. In "a&b" the ampersand at 1 first writes
            // "a", then its entity, and moves run to 2.
            kiv_pdc_bs_write(bs, text + run, static_cast<size_t>(i - run));
            kiv_pdc_bs_puts(bs, e);
            run = i + 1;
        }
    }
    // Writes what follows the last entity, or the whole text when nothing had to be escaped.
    kiv_pdc_bs_write(bs, text + run, static_cast<size_t>(length - run));
}
