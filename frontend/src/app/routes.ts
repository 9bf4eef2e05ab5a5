/**
 * The page router's rule and the pages it can show. Each page registers its
 * component in `PAGE_COMPONENTS` (src/app/pages.tsx) under its id; a page
 * without a component leaves the main panel empty.
 */
import type { StudioPage } from "./shellState";

/** The page that the main panel shows for a `page` value: any unknown value shows the studio page. */
export function routedPage(page: string): StudioPage {
  return page === "settings" || page === "captions" || page === "speech" || page === "batch"
    ? page
    : "studio";
}
