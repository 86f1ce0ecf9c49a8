"""Known texts of the ground-truth set, written for it. Each is a list of paragraphs."""

ENGLISH = [
    "The river turned slowly past the old mill, where the miller kept his accounts in a "
    "leather book that nobody else was allowed to read. Every morning he counted the sacks of "
    "flour, wrote the number beside the date, and compared it with the weight of the grain that "
    "the farmers had brought the evening before.",
    "In winter the wheel froze and the work stopped for weeks. The miller used those quiet days "
    "to repair the wooden teeth of the gears, to sharpen the stones, and to write long letters "
    "to his sister, who lived in a harbour town far to the south and sent him oranges at "
    "Christmas.",
    "When the ice finally broke, the whole village came down to the bank to watch the first "
    "turn of the wheel. Children threw sticks into the current, the baker brought warm bread, "
    "and the schoolteacher explained to anyone who would listen how the falling water became "
    "motion, and the motion became flour.",
    "Years later, a railway reached the valley and a steam mill opened near the station. The "
    "old mill grew silent, but travellers still stopped to photograph its crooked roof, and the "
    "leather book, found in a drawer, told the history of the valley better than any chronicle.",
]

LIGATURES = [
    "The official fleet of fifty ferries offered efficient shuttles to the fjord. A difficult "
    "affair: the staff fled the office after the fifth flight, and the fluffy waffles were "
    "offered first to the affluent officers. Afterwards, the chiefs reflected on the flawed "
    "traffic figures and filed a brief, fiery effort to find sufficient funds.",
]

FOOTNOTE_BODY = [
    "Measurements were taken at dawn and at dusk on every day of the survey, and the observers "
    "recorded the temperature, the direction of the wind and the height of the tide.",
    "The results were compared with the records of the lighthouse keepers, which go back more "
    "than a century and show a slow but steady rise of the mean sea level.",
]
FOOTNOTE = "The lighthouse records were copied by hand from the original ledgers."

GERMAN = [
    "Über den Dächern der Stadt zogen schwere Wolken nach Osten. Die Bäckerin öffnete früh "
    "ihren Laden, und der Duft von frischem Brot füllte die schmale Gasse. Zwei Schüler "
    "blieben vor dem Schaufenster stehen und zählten ihre Münzen.",
    "Später am Vormittag begann es zu regnen. Die Straßenbahn fuhr langsamer als gewöhnlich, "
    "und die Fahrgäste lasen Zeitung oder schauten müde aus dem beschlagenen Fenster.",
]

GREEK = [
    "Το πρωί ο ψαράς έσπρωξε τη βάρκα του στη θάλασσα και κοίταξε τον ουρανό. Ο αέρας ήταν "
    "ήσυχος και τα κύματα μικρά. Στο λιμάνι οι γυναίκες άπλωναν τα δίχτυα στον ήλιο και τα "
    "παιδιά έτρεχαν ανάμεσα στα καΐκια.",
]

CYRILLIC = [
    "Утром над рекой стоял густой туман, и лодки медленно выходили из гавани. Старый рыбак "
    "проверял сети и говорил внуку о погоде. На берегу уже горел костёр, и пахло свежим "
    "хлебом и дымом.",
]

HEBREW = [
    "בבוקר ירד גשם קל על העיר והרחובות היו שקטים. הילדים הלכו לבית הספר עם מטריות צבעוניות "
    "והמורה חיכתה להם ליד השער. בצהריים יצאה השמש והאנשים ישבו בבתי הקפה.",
]

ARABIC = [
    "في الصباح خرج الصياد إلى البحر ونظر إلى السماء الصافية. كانت الريح هادئة والأمواج صغيرة "
    "وعاد في المساء بقارب مليء بالسمك.",
]

CHINESE = [
    "清晨的河面上飘着薄雾，渔夫慢慢地划着小船离开码头。岸边的孩子们在草地上奔跑，老人坐在树下喝茶聊天。",
    "中午时分太阳出来了，市场上挤满了买菜的人，空气中弥漫着新鲜面包和水果的香味。",
]

# A table read row by row: a caption, then the cells of each row from left to right; a cell
# of two lines (split at the newline) is read whole.
TABLE_CAPTION = "Lights of the northern coast and their keepers in the last survey."
TABLE = [
    ["Station", "Keeper", "Lamp", "Range"],
    ["Northpoint", "Harland", "paraffin", "twelve miles"],
    ["Gull Rock", "Mercer", "acetylene", "nine miles"],
    ["Saltmarsh", "Ostrow", "electric", "sixteen miles"],
    ["Carrick Head", "Pellow", "paraffin", "ten miles\nin clear weather"],
    ["Windle Bay", "Tamsin", "electric", "fourteen miles"],
]
