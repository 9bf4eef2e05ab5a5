/**
 * The studio page ("视频配音"): the video, its subtitle, the look of what is
 * burned in, the dub and the export. Everything it shows lives in the studio
 * state; its only own state is the chosen tab and the mark of a video that
 * would not play, both forgotten when the page is left.
 */
import { Captions } from "lucide-react";

import { PageFrame, Section } from "@/components/page";
import { Tabs, TabsContent, TabsList, TabsTrigger } from "@/components/ui/tabs";
import { useJob } from "@/state";

import { DownloadSection } from "./DownloadSection";
import { DubSection } from "./DubSection";
import { ExportSection } from "./ExportSection";
import { LogoTab } from "./LogoTab";
import type { StudioControls } from "./studioRules";
import { SubtitleTab } from "./SubtitleTab";
import { useStudioControls } from "./useStudioControls";

export function StudioPage() {
  const controls = useStudioControls();
  // The dub's own result line says it is done; its notice waits until its progress is gone.
  const dubbing = useJob((j) => j.progress.phase === "omnivoice");
  return (
    <PageFrame title="视频配音" page="studio" hideNotice={dubbing} readingNotice>
      <DownloadSection controls={controls} />
      <StyleSection controls={controls} />
      <DubSection controls={controls} />
      <ExportSection controls={controls} />
    </PageFrame>
  );
}

function StyleSection({ controls }: { controls: StudioControls }) {
  return (
    <Section title="字幕和 Logo" icon={<Captions />}>
      <Tabs defaultValue="subtitle">
        <TabsList>
          <TabsTrigger value="subtitle">字幕</TabsTrigger>
          <TabsTrigger value="logo">Logo</TabsTrigger>
        </TabsList>
        <TabsContent value="subtitle" forceMount>
          <SubtitleTab controls={controls} />
        </TabsContent>
        <TabsContent value="logo" forceMount>
          <LogoTab />
        </TabsContent>
      </Tabs>
    </Section>
  );
}
