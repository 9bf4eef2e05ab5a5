import { useEffect, useState, type RefObject } from "react";

import type { PictureBox } from "./overlay";

const UNMEASURED: PictureBox = { width: 0, height: 0 };

/** The content box of the element, followed by a resize observer; 0 × 0 until it is first measured. */
export function usePictureBox(ref: RefObject<HTMLElement | null>): PictureBox {
  const [box, setBox] = useState<PictureBox>(UNMEASURED);
  useEffect(() => {
    const element = ref.current;
    if (!element || typeof ResizeObserver === "undefined") return;
    const observer = new ResizeObserver((entries) => {
      const rect = entries[entries.length - 1]?.contentRect;
      if (!rect) return;
      setBox((old) =>
        old.width === rect.width && old.height === rect.height
          ? old
          : { width: rect.width, height: rect.height },
      );
    });
    observer.observe(element);
    return () => observer.disconnect();
  }, [ref]);
  return box;
}
