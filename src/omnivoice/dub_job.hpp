// The dubbing job (`dub_video`): the request's texts spoken with the local
// OmniVoice model by dub.py, assembled into one track and delivered as an
// MP3 or as a copy of the video with its audio replaced.
#pragma once

#include <expected>
#include <string>

#include "common/event_sink.hpp"
#include "files/output_place.hpp"
#include "omnivoice/dub_plan.hpp"
#include "process/job_slot.hpp"

namespace korvinta::omnivoice {

// The job, run inside the job slot: the written file's path or the error text.
// `replace`: the file at the output's name the user agreed to replace
// (files::place_file); none replaces nothing.
std::expected<files::PlacedFile, std::string> dub_video_job(const AppHandle& app, JobState& state,
                                                            const DubRequest& request,
                                                            const std::optional<files::FileIdentity>& replace = {});

}  // namespace korvinta::omnivoice
