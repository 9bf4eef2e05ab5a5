/** The voice and language pickers that the speech page and the studio page share. */
import type { ReactNode } from "react";

import { FormField, useFormFieldIds } from "@/components/form";
import { Button } from "@/components/ui/button";
import { NativeSelect } from "@/components/ui/native-select";
import { BUILTIN_VOICE_OPTIONS, SPEECH_LANGUAGE_OPTIONS } from "@/lib/options";
import {
  currentVoiceSelectValue,
  parseVoiceSelectValue,
  voiceSelectItems,
  type VoiceState,
} from "@/lib/voices";
import { shallowEqual, useJob, useSettings, useStudio, useVoices } from "@/state";

export interface VoiceSelectProps {
  disabled?: boolean;
  label?: string;
}

const pickerState = (v: VoiceState) => ({
  value: currentVoiceSelectValue(v),
  userVoices: v.userVoices,
  cloneWithoutVoices: v.dubVoice === "clone" && v.userVoices.length === 0,
});

export function VoiceSelect({ disabled = false, label = "音色" }: VoiceSelectProps) {
  const { setDubVoice, setSelectedUserVoiceId, openSettings } = useStudio();
  const busy = useJob((j) => j.busy);
  const { value, userVoices, cloneWithoutVoices } = useVoices(pickerState, shallowEqual);
  const off = disabled || busy;
  const choose = (choice: string) => {
    if (choice === "") return;
    const parsed = parseVoiceSelectValue(choice);
    if (parsed.userVoiceId !== undefined) setSelectedUserVoiceId(parsed.userVoiceId);
    else setDubVoice(parsed.voice);
  };
  return (
    <div className="flex flex-col gap-2">
      <FormField label={label}>
        <FieldSelect value={value} disabled={off} onChange={choose}>
          {voiceSelectItems(BUILTIN_VOICE_OPTIONS, userVoices).map((item) => (
            <option key={item.value} value={item.value} disabled={item.disabled}>
              {item.label}
            </option>
          ))}
        </FieldSelect>
      </FormField>
      {cloneWithoutVoices ? (
        <div className="flex flex-wrap items-center gap-2">
          <p className="text-xs text-muted-foreground">
            还没有保存的用户音色。可到设置里录音或选择参考音频。
          </p>
          <Button
            type="button"
            size="sm"
            variant="outline"
            disabled={off}
            onClick={() => openSettings("voice")}
          >
            前往语音设置
          </Button>
        </div>
      ) : null}
    </div>
  );
}

export interface SpeechLanguageSelectProps {
  disabled?: boolean;
  label?: string;
}

export function SpeechLanguageSelect({
  disabled = false,
  label = "朗读语言",
}: SpeechLanguageSelectProps) {
  const { setSpeechLanguage } = useStudio();
  const busy = useJob((j) => j.busy);
  const language = useSettings((s) => s.speechLanguage);
  return (
    <FormField label={label}>
      <FieldSelect
        value={language}
        disabled={disabled || busy}
        onChange={(choice) => {
          const option = SPEECH_LANGUAGE_OPTIONS.find((o) => o.value === choice);
          if (option) setSpeechLanguage(option.value);
        }}
      >
        {SPEECH_LANGUAGE_OPTIONS.map((option) => (
          <option key={option.value} value={option.value}>
            {option.label}
          </option>
        ))}
      </FieldSelect>
    </FormField>
  );
}

/** A select named by the label of its `FormField`. */
function FieldSelect({
  value,
  disabled,
  onChange,
  children,
}: {
  value: string;
  disabled: boolean;
  onChange: (value: string) => void;
  children: ReactNode;
}) {
  const field = useFormFieldIds();
  return (
    <NativeSelect
      id={field?.controlId}
      value={value}
      disabled={disabled}
      onChange={(e) => onChange(e.target.value)}
    >
      {children}
    </NativeSelect>
  );
}
