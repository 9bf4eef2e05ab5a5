import { useFormFieldIds } from "@/components/form";
import { NativeSelect } from "@/components/ui/native-select";
import { trackLabel } from "@/lib/tracks";
import { selectLoadedEmbeddedIndex, useJob, useStudio, useSubtitle, useWorkspace } from "@/state";

/**
 * The choice between a video's text tracks: picking one extracts it. It shows
 * a track only while the loaded subtitle is that track.
 */
export function EmbeddedTrackSelect({
  tracks,
}: {
  tracks: readonly { index: number; name: string }[];
}) {
  const { extractEmbedded } = useStudio();
  const field = useFormFieldIds();
  const srtPath = useSubtitle((s) => s.srtPath);
  const embeddedIndex = useWorkspace((w) => selectLoadedEmbeddedIndex(w, srtPath));
  const busy = useJob((j) => j.busy);
  return (
    <NativeSelect
      id={field?.controlId}
      aria-label="内嵌字幕"
      value={embeddedIndex === null ? "" : String(embeddedIndex)}
      disabled={busy}
      onChange={(event) => {
        const index = Number(event.target.value);
        if (event.target.value !== "" && Number.isInteger(index)) void extractEmbedded(index);
      }}
    >
      <option value="" disabled hidden />
      {tracks.map((track) => (
        <option key={track.index} value={String(track.index)}>
          {trackLabel(track.name)}
        </option>
      ))}
    </NativeSelect>
  );
}
