import { pathPieces, shownPath } from "@/lib/paths";
import { cn } from "@/lib/utils";

/**
 * A path that wraps after its separators and nowhere else while its pieces
 * fit the line: each piece is a box of its own, and only a name longer than
 * the whole line breaks inside.
 */
export function PathText({ path, className }: { path: string; className?: string }) {
  const shown = shownPath(path);
  return (
    <span className={cn("min-w-0", className)} title={shown}>
      {pathPieces(shown).map((piece, i) => (
        <span key={i} className="inline-block max-w-full [overflow-wrap:anywhere]">
          {piece}
        </span>
      ))}
    </span>
  );
}
