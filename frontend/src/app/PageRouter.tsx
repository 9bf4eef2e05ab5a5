import { PAGE_COMPONENTS } from "./pages";
import { routedPage } from "./routes";
import { useShellNavigation } from "./shellState";

/** The main panel: the page of the studio state's `page`. */
export function PageRouter() {
  const { page } = useShellNavigation();
  const routed = routedPage(page);
  const Page = PAGE_COMPONENTS[routed];
  return (
    <div className="flex h-full min-w-0 flex-col" data-page={routed}>
      {Page ? <Page /> : null}
    </div>
  );
}
