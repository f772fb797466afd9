/*
 * Lists the IPTC datasets known by name and tells which of them may repeat.
 * TIPTCdata::find_table_row searches the rows by name and dataset_entry turns a row into a list
 * entry, so set_value and store_value answer -1 for a name that has no row. The repeatable numbers
 * decide whether store_value merges a value into an entry or sets it. Everything is constant data
 * fixed at compile time, so it needs no set-up call and threads can read it without a lock. A new
 * dataset takes a row and a higher count in the static_assert.
 */
#pragma once

#include <algorithm>
#include <cstdint>
#include <iterator>

namespace pixelvane {

// One IPTC dataset known by name: its record (2 application, 8 object data),
// its dataset number and its maximum length in bytes. The length is never
// checked against a value.
struct IptcDatasetRow {
    // Part of the key, because dataset numbers start afresh in each record. The rows use 2 and 8,
    // the same two records that read_dataset accepts; it gives an empty entry for a dataset of
    // another record, so a row for a third record would not be enough to have it read.
    std::uint16_t record_number;
    // Unique only together with record_number: 10 is "Urgency" in record 2 and "Subfile" in record
    // 8, so a search by number has to compare both fields. In the segment the number takes one
    // byte, which limits a row to 0 through 255. Number 0 has a special effect later on:
    // append_entry does not store an entry whose tag_number is 0.
    std::uint16_t tag_number;
    // The key callers pass to find_entry, set_value and the other operations by name. Lookups
    // ignore ASCII case and stop at the first match, so names must differ by more than case: a
    // later row called "keywords" could not be reached behind "Keywords". It points to a string
    // literal, which lives as long as the program, so nobody frees it.
    const char* tag_name;
    // The label for people, printed by iptc_listing in front of the value, as in "Supplemental
    // category = ..." for the row named "SuppCategory". Lookups by name do not use it, so changing
    // a caption alters the printed listing but not which names are accepted.
    const char* caption;
    // Counts bytes, not characters, so text with multi-byte characters reaches the limit with
    // fewer letters. For a repeatable dataset the stored text can be longer than this number even
    // when each item fits: two keywords of 40 bytes each stay below 64, but joined with a comma
    // they take at least 81 bytes. Code that sizes a buffer must therefore use the value's real
    // length.
    std::int32_t byte_count;
};

// Searched in this order, first match first. Dataset 2:0 (record version) is
// named "SKIP" so that the reader passes it over.
// clang-format off
inline constexpr IptcDatasetRow iptc_dataset_table[] = {
    {.record_number = 2, .tag_number =   0, .tag_name = "SKIP",               .caption = "Record Version",                  .byte_count =   64},
    {.record_number = 2, .tag_number =   3, .tag_name = "ObjectType",         .caption = "Object Type Ref",                 .byte_count =   67},
    {.record_number = 2, .tag_number =   4, .tag_name = "ObjectAttr",         .caption = "Object Attribute Ref",            .byte_count =   67},
    {.record_number = 2, .tag_number =   5, .tag_name = "ObjectName",         .caption = "Object name",                     .byte_count =   64},
    {.record_number = 2, .tag_number =   7, .tag_name = "EditStatus",         .caption = "Edit Status",                     .byte_count =   64},
    {.record_number = 2, .tag_number =   8, .tag_name = "EditorialUpdate",    .caption = "Editorial Update",                .byte_count =    2},
    {.record_number = 2, .tag_number =  10, .tag_name = "Urgency",            .caption = "Urgency",                         .byte_count =    1},
    {.record_number = 2, .tag_number =  12, .tag_name = "SubRef",             .caption = "Subject Reference",               .byte_count =  236},
    {.record_number = 2, .tag_number =  15, .tag_name = "Category",           .caption = "Category",                        .byte_count =    3},
    {.record_number = 2, .tag_number =  20, .tag_name = "SuppCategory",       .caption = "Supplemental category",           .byte_count =   32},
    {.record_number = 2, .tag_number =  22, .tag_name = "FixtureID",          .caption = "Fixture ID",                      .byte_count =   32},
    {.record_number = 2, .tag_number =  25, .tag_name = "Keywords",           .caption = "Keywords",                        .byte_count =   64},
    {.record_number = 2, .tag_number =  26, .tag_name = "ContentLocCode",     .caption = "Content Location Code",           .byte_count =    3},
    {.record_number = 2, .tag_number =  27, .tag_name = "ContentLocName",     .caption = "Content Location Name",           .byte_count =   64},
    {.record_number = 2, .tag_number =  30, .tag_name = "ReleaseDate",        .caption = "Release Date",                    .byte_count =    8},
    {.record_number = 2, .tag_number =  35, .tag_name = "ReleaseTime",        .caption = "Release Time",                    .byte_count =   11},
    {.record_number = 2, .tag_number =  37, .tag_name = "ExpireDate",         .caption = "Expiration Date",                 .byte_count =    8},
    {.record_number = 2, .tag_number =  38, .tag_name = "ExpireTime",         .caption = "Expiration Time",                 .byte_count =   11},
    {.record_number = 2, .tag_number =  40, .tag_name = "SpecialInstru",      .caption = "Special Instructions",            .byte_count =  256},
    {.record_number = 2, .tag_number =  42, .tag_name = "ActionAdvised",      .caption = "Action Advised",                  .byte_count =    2},
    {.record_number = 2, .tag_number =  45, .tag_name = "RefService",         .caption = "Reference Service",               .byte_count =   10},
    {.record_number = 2, .tag_number =  47, .tag_name = "RefDate",            .caption = "Reference Date",                  .byte_count =    8},
    {.record_number = 2, .tag_number =  50, .tag_name = "RefNumber",          .caption = "Reference Number",                .byte_count =    8},
    {.record_number = 2, .tag_number =  55, .tag_name = "DateCreated",        .caption = "Date created",                    .byte_count =    8},
    {.record_number = 2, .tag_number =  60, .tag_name = "TimeCreated",        .caption = "Time created",                    .byte_count =   11},
    {.record_number = 2, .tag_number =  62, .tag_name = "DigitizeDate",       .caption = "Digital Creation Date",           .byte_count =    8},
    {.record_number = 2, .tag_number =  63, .tag_name = "DigitizeTime",       .caption = "Digital Creation Time",           .byte_count =   11},
    {.record_number = 2, .tag_number =  65, .tag_name = "OriginatingProgram", .caption = "Originating Program",             .byte_count =   32},
    {.record_number = 2, .tag_number =  70, .tag_name = "ProgramVersion",     .caption = "Program version",                 .byte_count =   10},
    {.record_number = 2, .tag_number =  75, .tag_name = "ObjectCycle",        .caption = "Object Cycle",                    .byte_count =    1},
    {.record_number = 2, .tag_number =  80, .tag_name = "ByLine",             .caption = "ByLine",                          .byte_count =   32},
    {.record_number = 2, .tag_number =  85, .tag_name = "ByLineTitle",        .caption = "ByLine Title",                    .byte_count =   32},
    {.record_number = 2, .tag_number =  90, .tag_name = "City",               .caption = "City",                            .byte_count =   32},
    {.record_number = 2, .tag_number =  92, .tag_name = "SubLocation",        .caption = "Sublocation",                     .byte_count =   32},
    {.record_number = 2, .tag_number =  95, .tag_name = "State",              .caption = "Province/State",                  .byte_count =   32},
    {.record_number = 2, .tag_number = 100, .tag_name = "LocationCode",       .caption = "Country/Primary Location Code",   .byte_count =    3},
    {.record_number = 2, .tag_number = 101, .tag_name = "LocationName",       .caption = "Country/Primary Location Name",   .byte_count =   64},
    {.record_number = 2, .tag_number = 103, .tag_name = "TransmissionRef",    .caption = "Original Transmission Reference", .byte_count =   32},
    {.record_number = 2, .tag_number = 105, .tag_name = "ImageHeadline",      .caption = "Image headline",                  .byte_count =  256},
    {.record_number = 2, .tag_number = 110, .tag_name = "ImageCredit",        .caption = "Image credit",                    .byte_count =   32},
    {.record_number = 2, .tag_number = 115, .tag_name = "Source",             .caption = "Source",                          .byte_count =   32},
    {.record_number = 2, .tag_number = 116, .tag_name = "Copyright",          .caption = "Copyright Notice",                .byte_count =  128},
    {.record_number = 2, .tag_number = 118, .tag_name = "Contact",            .caption = "Contact",                         .byte_count =  128},
    {.record_number = 2, .tag_number = 120, .tag_name = "ImageCaption",       .caption = "Image caption",                   .byte_count = 2000},
    {.record_number = 2, .tag_number = 122, .tag_name = "ImageCaptionWriter", .caption = "Image caption writer",            .byte_count =   32},
    {.record_number = 2, .tag_number = 130, .tag_name = "ImageType",          .caption = "Image type",                      .byte_count =    2},
    {.record_number = 2, .tag_number = 131, .tag_name = "Orientation",        .caption = "Image Orientation",               .byte_count =    1},
    {.record_number = 2, .tag_number = 135, .tag_name = "LangID",             .caption = "Language ID",                     .byte_count =    3},
    {.record_number = 8, .tag_number =  10, .tag_name = "Subfile",            .caption = "Subfile",                         .byte_count =    2},
};
// clang-format on
static_assert(std::size(iptc_dataset_table) == 49);

// Datasets that may occur more than once; their values are merged into one
// comma list ("SuppCategory" and "Keywords").
inline constexpr std::uint16_t repeatable_datasets[] = {20, 25};

// Decides by dataset number alone, since the record is not passed in. That is enough for the
// present table, where 20 and 25 occur only in record 2 and record 8 has just dataset 10. A row
// numbered 20 or 25 in another record would count as repeatable too, and this function would then
// need the record as well.
constexpr bool is_repeatable_dataset(std::uint16_t dataset) {
    // The search answers the end of the array when the number is not in it. For 25 it stops at the
    // second element, which is not the end, so the result is true; for 26 it runs to the end and
    // the result is false.
    return std::ranges::find(repeatable_datasets, dataset) != std::end(repeatable_datasets);
}

}  // namespace pixelvane
