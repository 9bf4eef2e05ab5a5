/** The settings page: the section that the sidebar, the menus or a working page chose. */
import { useWorkspace } from "@/state";

import { AccountSection, AiUsageSection } from "./AccountSection";
import { AiServiceCard, useAiServiceStatus } from "./AiServiceSection";
import { GeneralSection } from "./GeneralSection";
import { sectionTitle } from "./settingsRules";
import { ToolsSection } from "./ToolsSection";
import { DubCacheCard, SeparatorCard, VoiceSection } from "./VoiceSection";

export function SettingsPage() {
  const section = useWorkspace((w) => w.settingsSection);
  return (
    <div className="flex h-full min-h-0 flex-col" data-settings-section={section}>
      <div className="flex h-10 shrink-0 items-center border-b border-border px-4">
        <h1 className="truncate text-sm font-medium">{sectionTitle(section)}</h1>
      </div>
      <div className="page-scroll min-h-0 flex-1">
        {/* Keyed by the section: a section shown again starts its cards afresh. */}
        <div key={section} className="app-selectable mx-auto flex max-w-4xl flex-col gap-4 p-6">
          <SectionCards section={section} />
        </div>
      </div>
    </div>
  );
}

function SectionCards({ section }: { section: string }) {
  switch (section) {
    case "tools":
      return <ToolsSection />;
    case "voice":
      return (
        <>
          <VoiceSection />
          <SeparatorCard />
          <DubCacheCard />
        </>
      );
    case "account":
      return <AccountCards />;
    default:
      return <GeneralSection />;
  }
}

/** 账户: the AI service the tidy uses first, then the account and its AI usage. */
function AccountCards() {
  const [aiService, setAiService] = useAiServiceStatus();
  return (
    <>
      <AiServiceCard status={aiService} onSaved={setAiService} />
      <AccountSection aiService={aiService} />
      <AiUsageSection />
    </>
  );
}
