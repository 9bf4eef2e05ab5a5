import { useEffect, useState } from "react";

import { recolorKey, recolorLogo } from "./recolorLogo";

/**
 * The logo to show: recoloured while a colour is set and its result for this
 * colour and logo has arrived, else the logo in its own colours. A result that
 * arrives after the colour or the logo changed is dropped.
 */
export function useRecoloredLogo(logo: string | null, color: string | null): string | null {
  const [result, setResult] = useState<{ key: string; url: string } | null>(null);
  const key = logo && color ? recolorKey(color, logo) : null;
  useEffect(() => {
    if (!logo || !color) return;
    let current = true;
    recolorLogo(logo, color).then(
      (url) => {
        if (current) setResult({ key: recolorKey(color, logo), url });
      },
      (failure: unknown) => {
        // The logo keeps its own colours.
        if (current) console.warn("[preview]", failure);
      },
    );
    return () => {
      current = false;
    };
  }, [logo, color]);
  if (!logo) return null;
  return key !== null && result?.key === key ? result.url : logo;
}
