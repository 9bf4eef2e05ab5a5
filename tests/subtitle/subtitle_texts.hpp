// Lines of subtitles as films and videos have them, in the languages whose
// files come in legacy encodings, for the tests of the subtitle decoder.
#pragma once

#include <string_view>

namespace korvinta::subtitle::test {

// Simplified Chinese: a family at home, then an office.
inline constexpr std::string_view kSimplified[] = {
    "你怎么现在才回来？",
    "路上堵车，堵了快一个小时。",
    "饭已经做好了，快去洗手。",
    "妈，我今天不想吃饭。",
    "怎么了？是不是在学校受委屈了？",
    "没有，就是有点累。",
    "那你先去休息一下吧。",
    "对了，你爸刚才打电话说晚上不回来了。",
    "他又加班？",
    "公司最近事情多，你别怪他。",
    "我知道，我没怪他。",
    "明天是周末，我们去公园走走吧。",
    "好啊，叫上小明一起去。",
    "小明说他要去图书馆复习。",
    "考试还有几天？",
    "下个星期一就考了。",
    "那确实得抓紧时间。",
    "你别老看手机，对眼睛不好。",
    "我在查资料呢。",
    "这件事情你打算怎么处理？",
};

// The same scenes in Taiwanese traditional Chinese.
inline constexpr std::string_view kTraditional[] = {
    "你怎麼現在才回來？",
    "路上塞車，塞了快一個小時。",
    "飯已經煮好了，快去洗手。",
    "媽，我今天不想吃飯。",
    "怎麼了？是不是在學校受委屈了？",
    "沒有，只是有點累。",
    "那你先去休息一下吧。",
    "對了，你爸剛才打電話說晚上不回來了。",
    "他又加班？",
    "公司最近事情很多，你別怪他。",
    "我知道，我沒有怪他。",
    "明天是週末，我們去公園走走吧。",
    "好啊，叫小明一起去。",
    "小明說他要去圖書館複習。",
    "考試還有幾天？",
    "下個星期一就要考了。",
    "那確實要抓緊時間。",
    "你別一直看手機，對眼睛不好。",
    "我在查資料啦。",
    "這件事情你打算怎麼處理？",
};

// Hong Kong Cantonese, with characters of HKSCS (咗, 啲, 嘅, 㗎).
inline constexpr std::string_view kCantonese[] = {
    "你食咗飯未呀？",         "我啱啱先到，你等咗好耐啦？", "冇問題，我都係啱啱嚟到。", "呢間茶餐廳啲奶茶好出名㗎。",
    "佢哋嘅菠蘿包都好好食。", "你聽日得唔得閒？",           "我哋一齊去行山好唔好？",   "天文台話聽日會落雨喎。",
    "咁就改做星期六啦。",     "佢講嘢好大聲，我聽唔清楚。", "唔該晒你幫我拎住啲嘢。",   "你係咪識佢㗎？",
    "我哋細個一齊讀書嘅。",   "搵日出嚟飲茶啦。",           "好呀，到時打俾我。",
};

// Japanese.
inline constexpr std::string_view kJapanese[] = {
    "どうしてこんなに遅かったの？",
    "道が混んでて、一時間もかかったよ。",
    "ご飯できてるから、手を洗ってきて。",
    "お母さん、今日はあまり食べたくない。",
    "どうしたの？学校で何かあった？",
    "ううん、ちょっと疲れただけ。",
    "じゃあ、少し休んだら？",
    "そういえば、お父さんから電話があって、今夜は帰れないって。",
    "また残業？",
    "最近会社が忙しいのよ。責めないであげて。",
    "わかってる。責めてないよ。",
    "明日は休みだし、公園に行こうか。",
    "いいね、健太も誘おう。",
    "健太は図書館で勉強するって。",
    "試験まであと何日？",
    "来週の月曜日だよ。",
    "それは急がないとね。",
    "スマホばかり見てると目に悪いよ。",
    "調べものをしてるんだってば。",
    "この件、どう処理するつもりですか？",
};

// Korean.
inline constexpr std::string_view kKorean[] = {
    "왜 이제 왔어?",
    "길이 막혀서 한 시간이나 걸렸어.",
    "밥 다 됐으니까 손 씻고 와.",
    "엄마, 오늘은 밥 먹기 싫어.",
    "왜 그래? 학교에서 무슨 일 있었어?",
    "아니, 그냥 좀 피곤해서.",
    "그럼 먼저 좀 쉬어.",
    "참, 아빠가 전화했는데 오늘 늦는대.",
    "또 야근이야?",
    "요즘 회사 일이 많대. 너무 뭐라고 하지 마.",
    "알아, 뭐라고 안 해.",
    "내일은 주말이니까 공원에 가자.",
    "좋아, 민수도 같이 가자고 하자.",
    "민수는 도서관에서 공부한대.",
    "시험이 며칠 남았어?",
    "다음 주 월요일이야.",
    "그럼 정말 서둘러야겠네.",
    "휴대폰 너무 오래 보면 눈 나빠져.",
    "자료 찾고 있는 거야.",
    "이 일은 어떻게 처리할 생각이에요?",
};

// French.
inline constexpr std::string_view kFrench[] = {
    "Pourquoi rentres-tu si tard ?",
    "Il y avait des embouteillages, j'ai mis presque une heure.",
    "Le dîner est prêt, va te laver les mains.",
    "Maman, je n'ai pas faim aujourd'hui.",
    "Qu'est-ce qui ne va pas ? Il s'est passé quelque chose à l'école ?",
    "Non, je suis juste un peu fatigué.",
    "Alors va te reposer un moment.",
    "Au fait, ton père a appelé, il rentrera tard ce soir.",
    "Encore des heures supplémentaires ?",
    "Il y a beaucoup de travail au bureau en ce moment.",
    "Demain c'est le week-end, allons nous promener au parc.",
    "L'examen, c'est lundi prochain.",
    "Ne regarde pas ton téléphone toute la journée, ce n'est pas bon pour tes yeux.",
    "Comment comptes-tu régler cette affaire ?",
    "Je n'ai pas encore décidé. Donne-moi un peu de temps.",
    "Le patron veut une réponse dès demain.",
    "Merci, tu m'as vraiment aidé.",
    "Tu te souviens de nos années à l'université ?",
    "Évidemment ! On passait nos nuits à jouer aux jeux vidéo.",
    "La police arrive. Ne bougez pas.",
};

// German.
inline constexpr std::string_view kGerman[] = {
    "Warum kommst du erst jetzt?",
    "Es war Stau, ich habe fast eine Stunde gebraucht.",
    "Das Essen ist fertig, wasch dir die Hände.",
    "Mama, ich habe heute keinen Hunger.",
    "Was ist los? Ist in der Schule etwas passiert?",
    "Nein, ich bin nur müde.",
    "Übrigens, dein Vater hat angerufen, er kommt heute später.",
    "Schon wieder Überstunden?",
    "Im Büro ist gerade viel los, sei ihm nicht böse.",
    "Morgen ist Wochenende, lass uns in den Park gehen.",
    "Die Prüfung ist nächsten Montag.",
    "Schau nicht den ganzen Tag aufs Handy, das ist schlecht für die Augen.",
    "Wie willst du diese Sache lösen?",
    "Gib mir noch ein bisschen Zeit.",
    "Der Chef möchte morgen eine Antwort.",
    "Danke, du hast mir wirklich sehr geholfen.",
    "Weißt du noch, wie wir an der Uni waren?",
    "Die Polizei ist unterwegs. Bewegen Sie sich nicht.",
    "Ich habe nichts getan, Sie verwechseln mich.",
    "Wo waren Sie gestern Abend nach zweiundzwanzig Uhr?",
};

// Russian.
inline constexpr std::string_view kRussian[] = {
    "Почему ты так поздно?",
    "На дороге была пробка, почти час стояли.",
    "Ужин готов, иди мой руки.",
    "Мама, я сегодня не хочу есть.",
    "Что случилось? В школе что-то произошло?",
    "Нет, просто немного устал.",
    "Кстати, звонил папа, сегодня он задержится.",
    "Опять работает допоздна?",
    "Завтра выходной, пойдём в парк.",
    "Экзамен в следующий понедельник.",
    "Не сиди весь день в телефоне, это вредно для глаз.",
    "Как ты собираешься это решать?",
    "Дай мне ещё немного времени.",
    "Начальник ждёт ответа завтра.",
    "Спасибо, ты мне очень помог.",
    "Полиция уже едет. Не двигайтесь.",
    "Я ничего не делал, вы ошиблись.",
    "На улице дождь, возьми зонт.",
    "Не волнуйся, всё будет хорошо.",
    "Ты мне веришь?",
};

// English, for bilingual subtitles.
inline constexpr std::string_view kEnglish[] = {
    "Why are you so late?",
    "The traffic was terrible.",
    "Dinner is ready, go wash your hands.",
    "I'm not hungry today.",
    "What happened at school?",
    "Nothing, I'm just tired.",
    "Your father called, he's working late again.",
    "Let's go to the park tomorrow.",
    "The exam is next Monday.",
    "Don't stare at your phone all day.",
    "How are you going to handle this?",
    "Give me a little more time.",
    "The boss wants an answer tomorrow.",
    "Thank you, you really helped me.",
    "Do you remember our college days?",
    "The police are on their way.",
    "Where were you last night after ten?",
    "It's raining outside, take an umbrella.",
    "Don't worry, everything will be fine.",
    "Do you trust me?",
};

}  // namespace korvinta::subtitle::test
