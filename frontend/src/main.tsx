import { afterFirstFrame } from "./lib/afterFirstFrame";
import "./index.css";

// The page's entry is kept small: index.html already holds the window's frame,
// and it is painted before the rest of the page is loaded, parsed and
// rendered, which would otherwise hold up the first frame on the web view's
// main thread.
afterFirstFrame(() => {
  void import("./mount");
});
