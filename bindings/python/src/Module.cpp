// The native part of the Python package: streams, channels and the stream manager of the library,
// reads into numpy arrays with the GIL released, and the library's errors as strm.Error.
#include "Channel.h"

#include <strm/FileKind.h>
#include <strm/base/KCBasePathText.h>
#include <strm/biofile/KCBioAnnotationFile.h>

#include <pybind11/numpy.h>
#include <pybind11/pybind11.h>
#include <pybind11/stl.h>

#include <algorithm>
#include <atomic>
#include <exception>
#include <optional>
#include <stdexcept>
#include <system_error>
#include <thread>
#include <tuple>

namespace py = pybind11;

namespace Py {

namespace {

// Raised as strm.Error with the library's own text.
class Error : public std::runtime_error {
public:
    using std::runtime_error::runtime_error;
};

// One stream of a recording and the binding's channels on it.
struct Stream {
    std::shared_ptr<KCIStrmStream> m_spStream;
    std::vector<std::shared_ptr<Channel>> m_vecChannels;
    std::string m_strKind;  // "phys" or "audio"
};

std::wstring AudioChannelName(size_t index, size_t count)
{
    if (count == 2)
        return index == 0 ? L"left" : L"right";
    return count == 1 ? L"" : L"channel " + std::to_wstring(index + 1);
}

// One physiological stream with a channel per path (a path may end in a selector).
Stream OpenSignals(const std::vector<std::string>& paths, int precision)
{
    if (paths.empty())
        throw Error("a signal stream needs at least one file");
    py::gil_scoped_release release;  // the first open of a file indexes it
    Stream built;
    built.m_strKind = "phys";
    auto stream = std::make_shared<KCStrmPhysStream>();
    built.m_spStream = stream;
    for (const std::string& path : paths) {
        auto channel = std::make_shared<KCStrmPhysChannel>(stream, Base::Utf8ToPath(path), precision);
        if (!channel->IsValid())
            throw Error(channel->GetBioFile()->GetErrorText());
        stream->AddChannel(channel);
        built.m_vecChannels.push_back(std::make_shared<Channel>(channel, stream));
    }
    const KCBioBiofile& first = *std::static_pointer_cast<KCStrmPhysChannel>(stream->GetChannel(0))->GetBioFile();
    stream->SetPhysType(first.GetField(KCBioBiofile::ePredefinedFieldLabel));
    stream->SetPhysUnit(first.GetField(KCBioBiofile::ePredefinedFieldUnit));
    stream->SetName(first.GetField(KCBioBiofile::ePredefinedFieldLabel));
    return built;
}

Stream OpenAudio(const std::string& path, const std::string& name)
{
    py::gil_scoped_release release;  // the first open of a file builds its peaks
    Stream built;
    built.m_strKind = "audio";
    std::shared_ptr<KCStrmAudioStreamPlot> stream;
    try {
        stream =
            std::make_shared<KCStrmAudioStreamPlot>(Base::PathToWide(Base::Utf8ToPath(path)), Base::Utf8ToWide(name));
    } catch (const std::exception& e) {
        throw Error(e.what());
    }
    built.m_spStream = stream;
    auto lock = std::make_shared<std::mutex>();
    const size_t count = stream->GetNrOfAudioChannels();
    for (size_t k = 0; k < count; ++k) {
        auto channel =
            std::make_shared<KCStrmAudioChannel>(stream, AudioChannelName(k, count), static_cast<std::int32_t>(k));
        stream->AddChannel(channel);
        built.m_vecChannels.push_back(std::make_shared<Channel>(channel, stream, static_cast<std::int32_t>(k), lock));
    }
    return built;
}

// The date-time of a signal channel's first sample in microseconds since the epoch; None when the
// file has none.
std::optional<long long> SignalStart(const std::string& path)
{
    py::gil_scoped_release release;
    const KCBioBiofile file(Base::Utf8ToPath(path), Bio::eFileModeRead);
    if (!file.IsValid())
        throw Error(file.GetErrorText());
    KCBaseTime start = file.GetStartDateTime();
    if (!start.IsValid())
        return std::nullopt;
    start += file.GetOffset();
    return start.GetMicrosecondsSinceEpoch();
}

using AnnotationRow = std::tuple<long long, std::optional<long long>, std::string>;

// The start (microseconds since the epoch, None when unknown), the annotations (onset and duration in
// microseconds after that start) and the warning of an EDF+/BDF+ file or an event table.
std::tuple<std::optional<long long>, std::vector<AnnotationRow>, std::string> ReadAnnotations(const std::string& path)
{
    py::gil_scoped_release release;
    const KCBioAnnotationFile file(Base::Utf8ToPath(path));
    if (!file.IsValid())
        throw Error(file.GetErrorText());
    std::optional<long long> start;
    if (file.GetStartDateTime().IsValid())
        start = file.GetStartDateTime().GetMicrosecondsSinceEpoch();
    std::vector<AnnotationRow> rows;
    for (const KCBioAnnotation& annotation : file.GetAnnotations()) {
        std::optional<long long> duration;
        if (annotation.m_bHasDuration)
            duration = annotation.m_tdDuration.GetTimeDiff();
        rows.emplace_back(annotation.m_tdOnset.GetTimeDiff(), duration, annotation.m_strText);
    }
    return {start, std::move(rows), file.GetWarningText()};
}

long long Microseconds(double seconds) { return KCBaseTimeDiff::FromSeconds(seconds).GetTimeDiff(); }

double Seconds(long long microseconds) { return KCBaseTimeDiff(microseconds).GetSeconds(); }

void CheckRange(const Channel& channel, long long first, long long last)
{
    if (first < 0 || last < first || last > channel.GetNrOfSamples())
        throw Error("samples " + std::to_string(first) + " to " + std::to_string(last) + " are not within the " +
                    std::to_string(channel.GetNrOfSamples()) + " samples of " + channel.GetLabel());
}

// A 1-D run of `count` float64 values that can be written in place.
double* WritableRun(py::array& array, long long count, const char* what)
{
    if (!array.dtype().is(py::dtype::of<double>()) || array.ndim() != 1 || array.shape(0) != count ||
        (count > 1 && array.strides(0) != sizeof(double)) || !array.writeable())
        throw Error(std::string(what) + " must be a writable contiguous float64 array of " + std::to_string(count) +
                    " values");
    return static_cast<double*>(array.mutable_data());
}

// Reads first <= index < first + len(values) into `values` and, when given, their times into `times`.
void ReadInto(const Channel& channel, long long first, py::array_t<double> values,
              std::optional<py::array_t<double>> times)
{
    const long long count = values.ndim() == 1 ? values.shape(0) : -1;
    CheckRange(channel, first, first + std::max(count, 0LL));
    double* pValues = WritableRun(values, count, "values");
    double* pTimes = times ? WritableRun(*times, count, "times") : nullptr;
    py::gil_scoped_release release;
    channel.Read(first, count, pValues, pTimes);
}

// Runs work(item) for items 0 to count − 1 on a few threads at once, each thread taking the next item
// left (the channels of one signal file may be used from several threads; an audio proxy's lock keeps
// it to one thread at a time).
template <typename Work>
void OnThreads(size_t count, const Work& work)
{
    const size_t threads = std::min<size_t>({count, 8, std::max(1u, std::thread::hardware_concurrency())});
    std::atomic<size_t> next{0};
    std::vector<std::exception_ptr> failures(threads);
    // A failure (an audio file that can no longer be decoded) is raised once every thread has ended.
    const auto share = [&](size_t thread) {
        try {
            for (size_t item = next++; item < count; item = next++)
                work(item);
        } catch (...) {
            failures[thread] = std::current_exception();
        }
    };
    std::vector<std::thread> helpers;
    for (size_t t = 1; t < threads; ++t) {
        try {
            helpers.emplace_back(share, t);
        } catch (const std::system_error&) {
            break;  // no more threads: the items left are done here
        }
    }
    if (threads > 0)
        share(0);
    for (std::thread& helper : helpers)
        helper.join();
    for (const std::exception_ptr& failure : failures)
        if (failure)
            std::rethrow_exception(failure);
}

// Reads several channels at once, each from its first sample into its values (and times), multiplied
// by its scale when one is given. The window is cut into runs of samples shared among a few threads;
// a thread reads its run of every channel, so the blocks of a signal file are fetched once for all its
// channels rather than once each.
constexpr long long kRun = 4096;

void ReadMany(const std::vector<std::shared_ptr<Channel>>& channels, const std::vector<long long>& firsts,
              std::vector<py::array> values, std::vector<std::optional<py::array>> times,
              std::optional<std::vector<double>> scales)
{
    const size_t count = channels.size();
    if (firsts.size() != count || values.size() != count || times.size() != count ||
        (scales && scales->size() != count))
        throw Error("one first sample, one values array, one times entry and one scale per channel");
    std::vector<double*> pValues(count);
    std::vector<double*> pTimes(count, nullptr);
    std::vector<long long> lengths(count);
    for (size_t c = 0; c < count; ++c) {
        lengths[c] = values[c].ndim() == 1 ? values[c].shape(0) : -1;
        CheckRange(*channels[c], firsts[c], firsts[c] + std::max(lengths[c], 0LL));
        pValues[c] = WritableRun(values[c], lengths[c], "values");
        if (times[c])
            pTimes[c] = WritableRun(*times[c], lengths[c], "times");
    }
    py::gil_scoped_release release;
    const long long longest = count == 0 ? 0 : *std::max_element(lengths.begin(), lengths.end());
    OnThreads(static_cast<size_t>((longest + kRun - 1) / kRun), [&](size_t run) {
        const long long done = static_cast<long long>(run) * kRun;
        for (size_t c = 0; c < count; ++c) {
            const long long length = std::min(kRun, lengths[c] - done);
            if (length <= 0)
                continue;
            double* out = pValues[c] + done;
            channels[c]->Read(firsts[c] + done, length, out, pTimes[c] != nullptr ? pTimes[c] + done : nullptr);
            if (scales && (*scales)[c] != 1.0)
                std::for_each(out, out + length, [scale = (*scales)[c]](double& value) { value *= scale; });
        }
    });
}

// The columns of several channels (channels × n minima and maxima), the channels on a few threads.
py::tuple ColumnsMany(const std::vector<std::shared_ptr<Channel>>& channels, double start, double stop, long long n)
{
    if (n < 1 || n > (1LL << 30))
        throw Error("the number of columns must lie between 1 and 2^30, not " + std::to_string(n));
    const long long from = Microseconds(start);
    const long long to = Microseconds(stop);
    if (to <= from)
        throw Error("the columns' stop must lie after their start");
    const auto rows = static_cast<py::ssize_t>(channels.size());
    py::array_t<double> min({rows, static_cast<py::ssize_t>(n)});
    py::array_t<double> max({rows, static_cast<py::ssize_t>(n)});
    double* pMin = min.mutable_data();
    double* pMax = max.mutable_data();
    {
        py::gil_scoped_release release;
        OnThreads(channels.size(), [&](size_t c) { channels[c]->Columns(from, to, n, pMin + c * n, pMax + c * n); });
    }
    return py::make_tuple(min, max);
}

py::tuple Measure(const Channel& channel, long long first, long long last)
{
    CheckRange(channel, first, last);
    KCBaseRangeMoments moments;
    {
        py::gil_scoped_release release;
        moments = channel.Measure(first, last);
    }
    return py::make_tuple(moments.m_nCount, moments.m_dMin, moments.m_dMax, moments.m_dMean, moments.m_dStdDev);
}

}  // namespace

}  // namespace Py

PYBIND11_MODULE(_strm, m)
{
    using namespace Py;
    m.doc() = "The native part of strm: the library's streams and channels.";
    // Kept for the interpreter's lifetime (never released at exit, after the interpreter is gone).
    static PyObject* s_pError = py::exception<Error>(m, "Error", PyExc_RuntimeError).inc_ref().ptr();
    // The audio proxy's failures are the library's own: raised as strm.Error with its text.
    py::register_exception_translator([](std::exception_ptr failure) {
        try {
            if (failure)
                std::rethrow_exception(failure);
        } catch (const Error& e) {
            PyErr_SetString(s_pError, e.what());
        } catch (const KCSndError& e) {
            PyErr_SetString(s_pError, e.what());
        }
    });

    py::class_<Channel, std::shared_ptr<Channel>>(m, "Channel")
        .def_property_readonly("label", &Channel::GetLabel)
        .def_property_readonly("unit", &Channel::GetUnit)
        .def_property_readonly("rate", &Channel::GetSampleRate)
        .def_property_readonly("sample_count", &Channel::GetNrOfSamples)
        .def_property_readonly("uneven", &Channel::IsTimeNonEquidistant)
        .def_property_readonly("is_audio", &Channel::IsAudio)
        .def_property_readonly("bits_per_sample", &Channel::GetBitsPerSample)
        .def_property_readonly("file", &Channel::GetFileName)
        .def_property_readonly("warning", &Channel::GetWarning)
        .def_property_readonly("start", [](const Channel& c) { return Seconds(c.GetStart()); })
        .def_property_readonly("end", [](const Channel& c) { return Seconds(c.GetEnd()); })
        .def(
            "window",
            [](const Channel& c, double start, double stop) {
                py::gil_scoped_release release;
                return c.FindWindow(Microseconds(start), Microseconds(stop));
            },
            py::arg("start"), py::arg("stop"))
        .def("read_into", &ReadInto, py::arg("first"), py::arg("values").noconvert(),
             py::arg("times").noconvert() = py::none())
        .def("measure", &Measure, py::arg("first"), py::arg("last"))
        .def(
            "gaps",
            [](const Channel& c, double threshold) {
                std::vector<std::pair<long long, long long>> gaps;
                {
                    py::gil_scoped_release release;
                    gaps = c.FindGaps(Microseconds(threshold));
                }
                std::vector<std::pair<double, double>> seconds;
                for (const auto& [from, to] : gaps)
                    seconds.emplace_back(Seconds(from), Seconds(to));
                return seconds;
            },
            py::arg("threshold"));

    py::class_<Stream>(m, "Stream")
        .def_property_readonly("name", [](const Stream& s) { return Base::WideToUtf8(s.m_spStream->GetName()); })
        .def_property_readonly("kind", [](const Stream& s) { return s.m_strKind; })
        .def_property_readonly("channels", [](const Stream& s) { return s.m_vecChannels; })
        .def_property_readonly("unit", [](const Stream& s) { return Base::WideToUtf8(s.m_spStream->GetUnitString()); })
        .def("set_unit",
             [](Stream& s, const std::string& unit) {
                 if (auto* phys = dynamic_cast<KCStrmPhysStream*>(s.m_spStream.get()))
                     phys->SetPhysUnit(Base::Utf8ToWide(unit));
             })
        .def("set_name", [](Stream& s, const std::string& name) { s.m_spStream->SetName(Base::Utf8ToWide(name)); })
        .def_property(
            "offset", [](const Stream& s) { return s.m_spStream->GetSyncOffset().GetSeconds(); },
            [](Stream& s, double offset) { s.m_spStream->SetSyncOffset(KCBaseTimeDiff::FromSeconds(offset)); })
        .def_property(
            "stretch", [](const Stream& s) { return s.m_spStream->GetSyncStretch(); },
            [](Stream& s, double stretch) {
                if (!(stretch >= 0.001 && stretch <= 1000.0))
                    throw Error("a stretch lies between 0.001 and 1000, not " + std::to_string(stretch));
                s.m_spStream->SetSyncStretch(stretch);
            });

    py::class_<KCStrmStreamManager>(m, "Manager")
        .def(py::init([](long long reference) {
            auto manager = std::make_unique<KCStrmStreamManager>();
            manager->SetRefTime(KCBaseTime(reference));
            return manager;
        }))
        .def("add", [](KCStrmStreamManager& manager, const Stream& stream, long long start) {
            if (manager.Add(stream.m_spStream, KCBaseTime(start)) < 0)
                throw Error("the stream " + Base::WideToUtf8(stream.m_spStream->GetName()) + " has no valid start");
        });

    m.def("read_many", &ReadMany, py::arg("channels"), py::arg("firsts"), py::arg("values"), py::arg("times"),
          py::arg("scales") = py::none());
    m.def("columns", &ColumnsMany, py::arg("channels"), py::arg("start"), py::arg("stop"), py::arg("n"));
    m.def("open_signals", &OpenSignals, py::arg("paths"), py::arg("precision") = 3);
    m.def("open_audio", &OpenAudio, py::arg("path"), py::arg("name"));
    m.def("signal_start", &SignalStart, py::arg("path"));
    m.def(
        "file_kind",
        [](const std::string& path) {
            switch (Strm::RecogniseFile(Base::Utf8ToPath(path))) {
            case Strm::eFileKindSignalFile: return "signal_file";
            case Strm::eFileKindSignalTable: return "signal_table";
            case Strm::eFileKindEventTable: return "event_table";
            case Strm::eFileKindAudio: return "audio";
            case Strm::eFileKindVideo: return "video";
            case Strm::eFileKindNone: break;
            }
            return "none";
        },
        py::arg("path"));
    m.def("read_annotations", &ReadAnnotations, py::arg("path"));
}
