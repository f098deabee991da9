/*
 * Gathers the annotations of several files into one table and prints it as CSV or as aligned text.
 * The sources are first expanded to files, and each file is opened and checked before the table is
 * set up, so an unreadable one ends the command with an Error instead of half a table. The readers
 * keep the order of the file list, because the row loop pairs the two by index.
 */
#include "Annotations.h"

#include "Error.h"
#include "Manifest.h"
#include "Table.h"
#include "Text.h"

#include <strm/base/KCBasePathText.h>
#include <strm/biofile/KCBioAnnotationFile.h>

#include <memory>

namespace Cli::Annotations {
namespace {

bool IsAnnotationFile(const std::filesystem::path& file)
{
    return Manifest::IsEdfFile(file) || Manifest::IsEventFile(file);
}

}  // namespace

void Write(const std::vector<std::filesystem::path>& sources, bool bCsv, std::ostream& out)
{
    const std::vector<std::filesystem::path> files =
        Manifest::ExpandFolders(sources, IsAnnotationFile, "EDF, BDF or event file");
    std::vector<std::unique_ptr<KCBioAnnotationFile>> read;
    for (const std::filesystem::path& file : files) {
        read.push_back(std::make_unique<KCBioAnnotationFile>(file));
        if (!read.back()->IsValid())
            throw Error("", read.back()->GetErrorText());
    }

    using EAlign = Table::EAlign;
    Table table;
    // One file's CSV has exactly the columns onset, duration and text; several add the file's name.
    const bool bFileColumn = !bCsv || files.size() > 1;
    // CSV has no clock column and puts the file's name last, so the first three columns are the
    // same for one file or many.
    if (bCsv) {
        table.AddColumn("onset", EAlign::eRight);
        table.AddColumn("duration", EAlign::eRight);
        table.AddColumn("text", EAlign::eLeft);
        if (bFileColumn)
            table.AddColumn("file", EAlign::eLeft);
        table.StreamCsv(out);
    } else {
        table.AddColumn("file", EAlign::eLeft);
        table.AddColumn("onset s", EAlign::eRight);
        table.AddColumn("clock UTC", EAlign::eLeft);
        table.AddColumn("duration s", EAlign::eRight);
        table.AddColumn("text", EAlign::eLeft);
    }
    std::string notes;
    for (size_t f = 0; f < files.size(); ++f) {
        const KCBioAnnotationFile& file = *read[f];
        const std::string name = Base::PathToUtf8(files[f]);
        if (!file.GetWarningText().empty())
            notes += "note: " + name + ": " + file.GetWarningText() + "\n";
        // The aligned table names a file on its first row only, while CSV rows pass the name each
        // time.
        bool bFirst = true;
        for (size_t a = 0; a < file.GetNrOfAnnotations(); ++a) {
            const KCBioAnnotation annotation = file.GetAnnotation(a);
            if (bCsv) {
                table.AddRow({Text::FormatSecondsExact(annotation.m_tdOnset),
                              annotation.m_bHasDuration ? Text::FormatSecondsExact(annotation.m_tdDuration) : "",
                              annotation.m_strText, name});
                continue;
            }
            std::string clock;
            // Without a valid start date-time there is nothing to add the onset to, so the clock
            // cell stays empty.
            if (file.GetStartDateTime().IsValid())
                clock = Text::FormatClock(file.GetStartDateTime() + annotation.m_tdOnset);
            table.AddRow({bFirst ? name : "", Text::FormatSeconds(annotation.m_tdOnset), clock,
                          annotation.m_bHasDuration ? Text::FormatSeconds(annotation.m_tdDuration) : "",
                          annotation.m_strText});
            bFirst = false;
        }
        // A file without annotations still gets a row in the aligned table, so that it does not
        // vanish from the listing; in CSV such a row would read as data.
        if (!bCsv && file.GetNrOfAnnotations() == 0)
            table.AddRow({name, "", "", "", "(no annotations)"});
    }
    // CSV ends here without the notes, which would break the table's format.
    if (bCsv)
        return;
    table.WriteAligned(out);
    if (!notes.empty())
        out << "\n" << notes;
}

}  // namespace Cli::Annotations
