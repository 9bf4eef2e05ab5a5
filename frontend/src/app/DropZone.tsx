/**
 * The drop zone: while files or a web link are dragged over the window, a
 * layer over it says what letting go will do. The host takes a drop of files
 * itself and hands them over like the desktop's; a link is the page's, and
 * fills the link field. No drop ever navigates the page or puts an address
 * into a field as text.
 */
import { FileUp, Link2, Ban } from "lucide-react";
import { useEffect, useState } from "react";

import { onDrag } from "@/lib/bridge";
import { droppedLink, dropZoneText, type DraggedItems } from "@/lib/openedFiles";
import { cn } from "@/lib/utils";
import { useJob, useStudio } from "@/state";

/** Whether a drag carries addresses or files, which only this window's own handling may take. */
function carriesAddresses(event: DragEvent): boolean {
  const types = event.dataTransfer?.types ?? [];
  return types.includes("text/uri-list") || types.includes("Files");
}

export function DropZone() {
  const { dropLink } = useStudio();
  const busy = useJob((j) => j.busy);
  const [drag, setDrag] = useState<DraggedItems | null>(null);

  useEffect(() => onDrag(setDrag), []);

  useEffect(() => {
    // Both: the web view takes a drop where the last of them (the one for a
    // new element under the pointer, or a move over the same one) was taken,
    // and acts on neither itself then.
    const onDragOver = (event: DragEvent) => {
      if (!carriesAddresses(event)) return;
      event.preventDefault();
      if (event.dataTransfer) event.dataTransfer.dropEffect = "copy";
    };
    const onDrop = (event: DragEvent) => {
      if (!carriesAddresses(event)) return;
      event.preventDefault();
      setDrag(null);
      const data = event.dataTransfer;
      const link = data
        ? droppedLink(data.getData("text/uri-list"), data.getData("text/plain"))
        : null;
      if (link) dropLink(link);
    };
    // Capturing, so that a field under the pointer never takes the drop as text first.
    document.addEventListener("dragenter", onDragOver, true);
    document.addEventListener("dragover", onDragOver, true);
    document.addEventListener("drop", onDrop, true);
    return () => {
      document.removeEventListener("dragenter", onDragOver, true);
      document.removeEventListener("dragover", onDragOver, true);
      document.removeEventListener("drop", onDrop, true);
    };
  }, [dropLink]);

  const text = dropZoneText(drag, busy);
  if (!text) return null;
  const Icon = text.refused ? Ban : drag && drag.files.length > 0 ? FileUp : Link2;
  return (
    <div
      className="pointer-events-none fixed inset-0 z-[55] flex items-center justify-center bg-background/75 p-6 backdrop-blur-[2px]"
      data-drop-zone
      role="status"
      aria-live="polite"
    >
      <div
        className={cn(
          "flex w-full max-w-md flex-col items-center gap-2 rounded-xl border-2 border-dashed bg-card px-8 py-10 text-center shadow-lg",
          text.refused ? "border-destructive text-destructive" : "border-primary text-foreground",
        )}
      >
        <Icon className={cn("size-10", !text.refused && "text-primary")} aria-hidden="true" />
        <p className="text-lg font-medium">{text.title}</p>
        {text.detail && (
          <p className="max-w-full text-sm break-words text-muted-foreground">{text.detail}</p>
        )}
      </div>
    </div>
  );
}
